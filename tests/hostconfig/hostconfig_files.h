// File helpers of the hostconfig tests: whole-file reads and writes, the
// names in a directory, and what the editing protocol makes of a file's
// bytes as its line copy.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vexo::test {

inline std::string readWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void writeWhole(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Sorted names of a directory's entries, without "." and "..".
inline std::vector<std::string> entriesOf(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Entries whose name holds ".temp.": temporary files left behind.
inline std::vector<std::string> temporaryEntriesOf(const std::string& dir)
{
    std::vector<std::string> names = entriesOf(dir);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& n) { return n.find(".temp.") == std::string::npos; }),
                names.end());
    return names;
}

// Every line followed by a line feed: a last line without one gains it.
inline std::string withFinalLineFeed(const std::string& text)
{
    return text.empty() || text.back() == '\n' ? text : text + "\n";
}

}  // namespace vexo::test
