// File, number and logging helpers of the operating-system detection.

#include "runtime/osversion_internal.h"

#include <sys/stat.h>

#include <cstdlib>
#include <iterator>

namespace vexo::osversion {

const char* const kChannel = "util.osversion";

std::shared_ptr<Logger> logger()
{
    return Logger::GetThreadPrivateLogger(kChannel);
}

void setUnknown(std::string& name, std::string& major, std::string& minor, std::string& edition)
{
    name = "unknown";
    major = "unknown";
    minor = "unknown";
    edition = "unknown";
}

long readNumber(const std::string& text)
{
    return std::strtol(text.c_str(), nullptr, 10);
}

bool isRegularFile(const std::string& logical)
{
    struct stat st {};
    const std::string path = currentOsProbe().hostPath(logical);
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isFileOrLink(const std::string& logical)
{
    if (isRegularFile(logical))
        return true;
    struct stat st {};
    const std::string path = currentOsProbe().hostPath(logical);
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

ReleaseFile::ReleaseFile(const std::string& logical)
    : m_in(currentOsProbe().hostPath(logical), std::ios::in | std::ios::binary)
{
}

bool ReleaseFile::firstLine(std::string& line)
{
    line.clear();
    std::getline(m_in, line);
    // getline fails only when it extracted nothing at all (or on an I/O
    // error); a last line without a line feed merely sets eof.
    return !m_in.fail();
}

std::string ReleaseFile::rest()
{
    if (!m_in.good())
        return {};
    return std::string(std::istreambuf_iterator<char>(m_in), std::istreambuf_iterator<char>());
}

} // namespace vexo::osversion
