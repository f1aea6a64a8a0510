// The shapes of the module's log lines, checked by hand (std::regex trips
// GCC's uninitialised-use warnings in the sanitizer builds).
#pragma once

#include <cctype>
#include <string>

namespace nsstest {

// Checks log lines by position and prefix: isFileLine takes the stamped lines of a log file,
// isTraceLine the padded-level lines of a trace file. Both judge the head of the line and ignore
// the message behind it. isFileLine leaves its numbers to isDigits, which refuses a range that
// runs past the end but accepts one of length zero, so a caller must rule out empty fields itself.
inline bool isDigits(const std::string& s, size_t at, size_t n)
{
    if (at + n > s.size())
        return false;
    for (size_t i = at; i < at + n; ++i) {
        if (!isdigit(static_cast<unsigned char>(s[i])))
            return false;
    }
    return true;
}

// "Mon DD HH:MM:SS <program>[<pid>] <LEVEL>: " then anything (a day below
// 10 padded with a blank).
inline bool isFileLine(const std::string& line, const std::string& program, const std::string& levels = "WARNING|DEBUG")
{
    // The size test comes first, so that indexes 0 to 15 exist. "Jan  5 01:02:03 " fills exactly
    // those 16 characters. Digits are checked but not their ranges, so 99:99:99 passes.
    if (line.size() < 16 || !isupper(static_cast<unsigned char>(line[0])) ||
        !islower(static_cast<unsigned char>(line[1])) || !islower(static_cast<unsigned char>(line[2])) ||
        line[3] != ' ' || !(isDigits(line, 4, 2) || (line[4] == ' ' && isDigits(line, 5, 1))) || line[6] != ' ' ||
        !isDigits(line, 7, 2) || line[9] != ':' ||
        !isDigits(line, 10, 2) || line[12] != ':' || !isDigits(line, 13, 2) || line[15] != ' ')
        return false;
    std::string rest = line.substr(16);
    if (rest.rfind(program + "[", 0) != 0)
        return false;
    size_t close = rest.find("] ", program.size() + 1);
    // An empty pid, as in "prog[] ", needs its own test because isDigits accepts zero digits.
    if (close == std::string::npos || close == program.size() + 1 ||
        !isDigits(rest, program.size() + 1, close - program.size() - 1))
        return false;
    std::string tail = rest.substr(close + 2);
    size_t start = 0;
    while (start <= levels.size()) {
        size_t end = levels.find('|', start);
        std::string level = levels.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (tail.rfind(level + ": ", 0) == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

// "<LEVEL padded to 7> : <name> (<HEX>) : " then anything.
inline bool isTraceLine(const std::string& line)
{
    static const char* const levels[] = {"ERROR  ", "INFO   ", "DEBUG  ", "TRACE  "};
    bool levelOk = false;
    for (const char* l : levels)
        levelOk = levelOk || line.rfind(std::string(l) + " : ", 0) == 0;
    if (!levelOk)
        return false;
    // The level takes 7 characters and " : " takes 3, so the name starts at 10.
    size_t nameStart = 10;
    size_t space = line.find(' ', nameStart);
    if (space == std::string::npos || space == nameStart || line.compare(space, 2, " (") != 0)
        return false;
    size_t hexStart = space + 2;
    size_t close = line.find(')', hexStart);
    if (close == std::string::npos || close == hexStart)
        return false;
    // Upper-case hex only: "1AF" passes, "1af" does not.
    for (size_t i = hexStart; i < close; ++i) {
        if (!isdigit(static_cast<unsigned char>(line[i])) && !(line[i] >= 'A' && line[i] <= 'F'))
            return false;
    }
    return line.compare(close, 4, ") : ") == 0;
}

}  // namespace nsstest
