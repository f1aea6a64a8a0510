#include "hostconfig/line_tests.h"

#include <sstream>

#include "runtime/config_file.h"

namespace vexo {

namespace {

bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

bool isCommentLine(const std::string& line)
{
    for (char c : line) {
        if (!isAsciiSpace(c)) {
            return c == '#';
        }
    }
    return false;
}

bool containsWord(const std::string& line, const std::string& word, unsigned flags)
{
    const size_t pos = line.find(word);
    if (pos == std::string::npos) {
        return false;
    }
    if ((flags & WORD_START) != 0 && pos > 0 && !isAsciiSpace(line[pos - 1])) {
        return false;
    }
    if ((flags & WORD_END) == 0) {
        return true;
    }
    const size_t end = pos + word.size();
    return end == line.size() || isAsciiSpace(line[end]);
}

bool containsModule(const std::string& line, const std::string& module)
{
    const size_t pos = line.find(module);
    if (pos == std::string::npos) {
        return false;
    }
    if (pos > 0) {
        const char before = line[pos - 1];
        if (!isAsciiSpace(before) && before != '/') {
            // "lib" + module, itself at the start, after a blank or a "/".
            if (pos < 3 || line.compare(pos - 3, 3, "lib") != 0) {
                return false;
            }
            if (pos > 3 && !isAsciiSpace(line[pos - 4]) && line[pos - 4] != '/') {
                return false;
            }
        }
    }
    const size_t end = pos + module.size();
    return end == line.size() || isAsciiSpace(line[end]) || line[end] == '.';
}

bool fileContainsWord(const std::string& file, const std::string& word)
{
    const ConfigFileText text = readConfigFile(file);
    if (!text.ok()) {
        return false;
    }
    std::istringstream in(text.content);
    for (std::string line; std::getline(in, line);) {
        if (!isCommentLine(line) && containsWord(line, word, WORD_START | WORD_END)) {
            return true;
        }
    }
    return false;
}

}  // namespace vexo
