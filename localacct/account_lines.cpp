#include "localacct/account_lines.h"

#include <cerrno>

#include "runtime/config_file.h"
#include "runtime/error_util.h"

namespace vexo::localacct {

namespace {

std::string unreadableReason(const ConfigFileText& text)
{
    if (text.status == ConfigFileStatus::TOO_LARGE)
        return "larger than " + std::to_string(MAX_CONFIG_FILE_SIZE) + " bytes";
    return text.reason();
}

}  // namespace

std::string readAccountFile(const std::string& path)
{
    ConfigFileText text = readConfigFile(path);
    if (!text.ok()) {
        throw IOException(__FILE__, __LINE__, "Cannot read local system file " + path + ": " + unreadableReason(text),
                          text.status == ConfigFileStatus::FAILED ? text.error : EINVAL);
    }
    return std::move(text.content);
}

bool parseAccountId(std::string_view text, unsigned long long& id)
{
    if (text.empty() || text.size() > 10)
        return false;
    unsigned long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned long long>(c - '0');
    }
    // 4294967295 is (uid_t)-1, "no id" to setuid and chown.
    if (value > kMaxAccountId)
        return false;
    id = value;
    return true;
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
