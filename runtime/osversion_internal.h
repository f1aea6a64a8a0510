#pragma once
// Helpers shared by the units of runtime/osversion; not part of its interface.

#include "runtime/log.h"
#include "runtime/osprobe.h"

#include <fstream>
#include <string>

namespace vexo::osversion {

extern const char* const kChannel; // "util.osversion"

inline constexpr const char* kLsbRelease = "/etc/lsb-release";

std::shared_ptr<Logger> logger();

// DEBUG record on "util.osversion"; the arguments are formatted only when
// DEBUG is enabled for the channel.
#define VEXO_OSV_DEBUG(func, ...)                                                            \
    do {                                                                                     \
        auto osvLogger_ = ::vexo::osversion::logger();                                       \
        if (osvLogger_ && osvLogger_->isLevelEnabled(::vexo::Logger::DEBUG))                 \
            osvLogger_->log(::vexo::Logger::DEBUG, __FILE__, __LINE__, func, __VA_ARGS__);   \
    } while (0)

// Sets all four result texts to "unknown".
void setUnknown(std::string& name, std::string& major, std::string& minor, std::string& edition);

// Leading decimal number of a text, as strtol reads it (0 without digits).
long readNumber(const std::string& text);

// Symbolic links followed, the logical path is a regular file.
bool isRegularFile(const std::string& logical);

// A regular file, or failing that any symbolic link (dangling ones too).
bool isFileOrLink(const std::string& logical);

// A release file opened for reading under the probe's root. The stream is
// closed by the destructor on every path.
class ReleaseFile {
public:
    explicit ReleaseFile(const std::string& logical);
    bool isOpen() const { return m_in.is_open(); }
    // First line without its line feed; false when the stream fails (an
    // empty file). End of file while reading the line is no failure.
    bool firstLine(std::string& line);
    // Everything not read yet, to the end of the file.
    std::string rest();

private:
    std::ifstream m_in;
};

} // namespace vexo::osversion
