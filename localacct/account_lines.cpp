#include "localacct/account_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/errno_text.h"
#include "runtime/error_util.h"
#include "runtime/unique_fd.h"

namespace vexo::localacct {

namespace {

[[noreturn]] void cannotRead(const std::string& path, int err)
{
    throw IOException(__FILE__, __LINE__, "Cannot read local system file " + path + ": " + errnoText(err), err);
}

}  // namespace

std::string readAccountFile(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        cannotRead(path, errno);
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            cannotRead(path, errno);
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> splitFields(std::string_view line, char separator)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t end = line.find(separator, start);
        if (end == std::string_view::npos) {
            fields.emplace_back(line.substr(start));
            return fields;
        }
        fields.emplace_back(line.substr(start, end - start));
        start = end + 1;
    }
}

std::vector<std::string> splitMembers(std::string_view field)
{
    std::vector<std::string> members;
    for (std::string& item : splitFields(field, ',')) {
        if (!item.empty())
            members.push_back(std::move(item));
    }
    return members;
}

std::string joinNames(const std::vector<std::string>& names, char separator)
{
    std::string out;
    for (const std::string& name : names) {
        if (!out.empty() || &name != &names.front())
            out += separator;
        out += name;
    }
    return out;
}

}  // namespace vexo::localacct
