// One line of the name-service switch, and the reaction a database gets
// after this system's source.
#include <cstring>
#include <string>

#include "hostconfig/editor_log.h"
#include "hostconfig/nss_edit.h"
#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

const char kDelimiters[] = " \t:";
const char kCommentOut[] = "#KIV commented out by tolvenor\n#KIV ";

using confedit::configLogger;

bool isDelimiter(char c) { return std::strchr(kDelimiters, c) != nullptr && c != '\0'; }

// The source name as a whole word of the line: between delimiters or the
// line's ends.
bool namesSource(const std::string& line, const std::string& name)
{
    for (size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + name.size())) {
        const size_t end = at + name.size();
        if ((at == 0 || isDelimiter(line[at - 1])) && (end == line.size() || isDelimiter(line[end]))) {
            return true;
        }
    }
    return false;
}

}  // namespace

int ProcessNSSLine(std::string& line, const char* label, int mode)
{
    const size_t start = line.find_first_not_of(kDelimiters);
    if (start == std::string::npos) {
        return 0;
    }
    const size_t labelLength = std::strlen(label);
    if (line.compare(start, labelLength, label) != 0) {
        return 0;
    }
    if (mode == COMMENT_OUT) {
        line.insert(0, kCommentOut);
        VEXO_LOG(configLogger(), Logger::DEBUG, "commenting out %s line in %s", label, NSSWITCH_CONF);
        return 2;
    }
    if (mode != ADD_SOURCE && mode != CHECK_AUDIT_SOURCE) {
        return 2;
    }
    const std::string source = mode == CHECK_AUDIT_SOURCE ? " skaldrin " : " tolvenor ";
    if (namesSource(line, trim(source))) {
        return 1;
    }
    std::string reaction;
    GetNSSReaction(label, reaction);
    if (mode == ADD_SOURCE) {
        const size_t at = start + labelLength;
        line.insert(at, source);
        VEXO_LOG(configLogger(), Logger::DEBUG, "adding '%s' to %s line in %s, using reaction %s", source.c_str(), label,
                 NSSWITCH_CONF, reaction.c_str());
        line.insert(at + source.size(), reaction);
    }
    return 2;
}

void GetNSSReaction(const std::string& label, std::string& reaction)
{
    if (label == "passwd:" || label == "group:" || label == "shadow:") {
        return;
    }
    const size_t colon = label.rfind(':');
    const std::string name = colon == std::string::npos ? label : label.substr(0, colon);
    const std::string fallback = name == "netgroup" ? "[NOTFOUND=return] " : "";
    reaction = Props().getRaw(std::string(PN::AGENTRIX_AUTOEDIT) + ".nss." + name + ".reaction", fallback);
    if (reaction == fallback) {
        return;
    }
    const size_t open = reaction.find('[');
    const size_t close = reaction.find(']');
    const bool valid = close != std::string::npos && open != std::string::npos && open < close &&
                       reaction.find('[', open + 1) > close;
    if (!valid) {
        VEXO_LOG(configLogger(), Logger::WARN,
                 "Ignore invalid NSS reaction '%s' specified for '%s'! Please append valid NSS reaction manually after "
                 "'%s'.",
                 reaction.c_str(), name.c_str(), " tolvenor ");
        reaction.clear();
        return;
    }
    reaction.erase(close + 1);
    reaction += ' ';
}

}  // namespace vexo
