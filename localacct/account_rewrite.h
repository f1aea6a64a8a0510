// The temporary pair of one account file rewrite (not for use outside
// localacct/): the new content and the copy of the old lines that becomes
// the saved ".pre_kiv" file, both beside the file with its mode and owner,
// each removed again unless it was moved into place. The copy is written
// from the lines the reload read, so a reload reads each file once.
#pragma once

#include <fstream>
#include <string>
#include <string_view>

#include "hostconfig/file_guards.h"

namespace vexo::localacct {

class AccountRewrite {
public:
    // createTempStreamPair beside path (a missing file is not created);
    // false when path does not exist.
    bool open(const std::string& path);
    // Closes both files durably; false when either failed.
    bool close();
    // postProcessConfig for path with these files (EDIT_CHANGED renames).
    int postProcess(int status, const std::string& path);

    // The old lines, each as the file had it.
    template <typename List>
    void copyLines(const List& lines)
    {
        for (const auto& line : lines) {
            std::string text = line.text();
            m_copyStream << text;
            if (line.newline)
                m_copyStream << '\n';
            wipe(text);
        }
    }
    // The old content as it was read.
    void copyText(std::string_view text) { m_copyStream.write(text.data(), static_cast<std::streamsize>(text.size())); }
    // One line of the new content; the text is zeroed once it is in the
    // stream (lines may carry password fields).
    void writeLine(std::string line);

private:
    static void wipe(std::string& text);

    std::string m_newName;
    std::string m_copyName;
    std::ofstream m_newStream;
    std::ofstream m_copyStream;
    AutoFileDelete m_newGuard;
    AutoFileDelete m_copyGuard;
};

}  // namespace vexo::localacct
