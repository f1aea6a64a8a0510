// The custom krb5.conf merged one section at a time: keys added where the
// section lacks them, realm blocks completed or added, other sections
// replaced.
#include <algorithm>
#include <iterator>
#include <set>
#include <sstream>

#include "krb5/krb5conf.h"
#include "krb5/krb5conf_lines.h"
#include "krb5/krb5conf_log.h"
#include "krb5/krb5conf_sections.h"
#include "runtime/log.h"

namespace vexo {

namespace {

using krb5conf::BLANKS;
using krb5conf::lineKeyword;
using krb5conf::nextLine;
using krb5conf::startsSection;
using Lines = std::vector<std::string>;

// The custom lines after the first one equal to header, up to the next
// line that begins with "[".
Lines customSection(const Lines& custom, const std::string& header)
{
    Lines section;
    auto at = std::find(custom.begin(), custom.end(), header);
    if (at == custom.end()) {
        return section;
    }
    for (++at; at != custom.end() && !startsSection(*at); ++at) {
        section.push_back(*at);
    }
    return section;
}

bool beginsWithBrace(const std::string& line)
{
    return !line.empty() && line[0] == '}';
}

// The profile library closes a block at a line whose first non-blank
// character is "}", so an indented closing line ends the block too.
bool closesBlock(const std::string& line)
{
    const size_t first = line.find_first_not_of(BLANKS);
    return first != std::string::npos && line[first] == '}';
}

// The lines of the custom realm block headed by header, up to its closing.
Lines customRealmBody(const Lines& section, const std::string& header)
{
    Lines body;
    auto at = std::find(section.begin(), section.end(), header);
    if (at == section.end()) {
        return body;
    }
    for (++at; at != section.end() && !beginsWithBrace(*at); ++at) {
        body.push_back(*at);
    }
    return body;
}

void warnMalformed(const std::string& customLine)
{
    VEXO_LOG(krb5confLogger(), Logger::WARN, "Malformed line detected in custom krb5.conf: %s", customLine.c_str());
}

}  // namespace

void updateLibDefaultsOrDomainRealmSectionCustom(const Krb5ConfData& /*data*/, const Lines& custom,
                                                 std::istream& in, std::ostream& out, std::string& line,
                                                 const std::string& header, bool& eof)
{
    std::set<std::string> existing;
    std::ostringstream kept;
    while (nextLine(in, line, eof)) {
        if (startsSection(line)) {
            break;
        }
        kept << line << '\n';
        std::string keyword, value, prefix;
        if (getKeywordValue(line, keyword, value, prefix)) {
            existing.insert(keyword);
        }
    }
    for (const std::string& customLine : customSection(custom, header)) {
        std::string keyword, value, prefix;
        if (!getKeywordValue(customLine, keyword, value, prefix)) {
            warnMalformed(customLine);
        } else if (existing.count(keyword) != 0) {
            VEXO_LOG(krb5confLogger(), Logger::WARN, "Skip conflicting keyword %s in %s in custom krb5.conf.",
                     customLine.c_str(), header.c_str());
        } else {
            kept << ' ' << customLine << '\n';
        }
    }
    out << kept.str();
}

void updateRealmsSectionCustom(const Krb5ConfData& /*data*/, const Lines& custom, std::istream& in,
                               std::ostream& out, std::string& line, const std::string& header, bool& eof)
{
    const Lines section = customSection(custom, header);
    std::set<std::string> customHeaders;
    for (const std::string& customLine : section) {
        if (!customLine.empty() && customLine.back() == '{') {
            customHeaders.insert(customLine);
        }
    }
    std::set<std::string> existingHeaders;
    std::ostringstream kept;
    bool sectionEnded = false;
    while (!sectionEnded && nextLine(in, line, eof)) {
        if (startsSection(line)) {
            break;
        }
        kept << line << '\n';
        const std::string realm = isCommentOrBlank(line) ? std::string() : lineKeyword(line);
        if (realm.empty()) {
            continue;
        }
        const std::string blockHeader = line;
        existingHeaders.insert(blockHeader);
        const bool matched = std::find(section.begin(), section.end(), blockHeader) != section.end();
        std::set<std::string> blockKeys;
        std::string closing = "}";
        while (true) {
            if (!nextLine(in, line, eof) || startsSection(line)) {
                // The section ended inside the block: it is closed here; a
                // header met goes back to the caller.
                sectionEnded = true;
                break;
            }
            if (closesBlock(line)) {
                closing = line;
                break;
            }
            kept << line << '\n';
            std::string keyword, value, prefix;
            if (matched && getKeywordValue(line, keyword, value, prefix)) {
                blockKeys.insert(keyword);
            }
        }
        if (matched) {
            for (const std::string& customLine : customRealmBody(section, blockHeader)) {
                std::string keyword, value, prefix;
                if (!getKeywordValue(customLine, keyword, value, prefix)) {
                    warnMalformed(customLine);
                } else if (blockKeys.count(keyword) != 0) {
                    VEXO_LOG(krb5confLogger(), Logger::WARN,
                             "Skip conflicting keyword %s in realm %s in %s in custom krb5.conf.", customLine.c_str(),
                             realm.c_str(), header.c_str());
                } else {
                    kept << ' ' << customLine << '\n';
                }
            }
        }
        kept << closing << '\n';
    }
    std::vector<std::string> added;
    std::set_difference(customHeaders.begin(), customHeaders.end(), existingHeaders.begin(), existingHeaders.end(),
                        std::back_inserter(added));
    for (const std::string& realmHeader : added) {
        kept << realmHeader << '\n';
        for (const std::string& customLine : customRealmBody(section, realmHeader)) {
            kept << ' ' << customLine << '\n';
        }
        kept << "}\n";
    }
    out << kept.str();
}

void replaceSectionCustom(const Krb5ConfData& /*data*/, const Lines& custom, std::istream& in, std::ostream& out,
                          std::string& line, const std::string& header, bool& eof)
{
    while (nextLine(in, line, eof)) {
        if (startsSection(line)) {
            break;
        }
    }
    for (const std::string& customLine : customSection(custom, header)) {
        out << customLine << '\n';
    }
}

}  // namespace vexo
