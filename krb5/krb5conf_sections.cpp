// The [domain_realm], [realms] and [plugins] editors. Each collects the
// section's own lines and writes them after the lines it adds, so that new
// entries stand right after the header.
#include "krb5/krb5conf_sections.h"

#include <algorithm>
#include <set>
#include <sstream>

#include "krb5/krb5conf.h"
#include "krb5/krb5conf_lines.h"
#include "krb5/krb5conf_log.h"
#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

using krb5conf::BLANKS;
using krb5conf::contains;
using krb5conf::lineKeyword;
using krb5conf::nextLine;
using krb5conf::trimBlanks;

// Copies an unmanaged block through its own closing line (header: the
// line that opened it). A block that the input leaves open is closed: the
// profile library accepts one open at the end of the file, but sections
// appended after it would then turn the whole file into one it refuses.
void copyThroughClosing(const std::string& header, std::istream& in, std::ostream& kept, std::string& line,
                        bool& eof)
{
    krb5conf::BlockDepth depth(header);
    while (nextLine(in, line, eof)) {
        kept << line << '\n';
        if (depth.closes(line)) {
            return;
        }
    }
    kept << depth.closers();
}

bool isStrictDropped(const Krb5ConfData& data, const std::string& line)
{
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
        return false;
    }
    return toUpper(trimBlanks(line.substr(equals + 1))) == toUpper(data.defaultRealm);
}

const char DISABLE_LINES[] = " disable = k5identity\n disable = realm\n";

// Copies the rest of a ccselect block, dropping the lines that disable the
// k5identity or realm module, adding them again before the closing line
// when disabling. The input may end inside the block. A line holding "}"
// ends the block here; when it is not one the profile library closes the
// block with (" disable = realm}"), the library's closing line still comes:
// the result is true, and that line must go.
bool editCcselectBlock(const std::string& header, std::istream& in, std::ostream& kept, std::string& line,
                       bool& eof, bool disable)
{
    krb5conf::BlockDepth depth(header);
    // Empty while no line ended the block: the end of the input closes it
    // too (see copyThroughClosing).
    std::string closingText;
    bool libraryStillOpen = false;
    while (nextLine(in, line, eof)) {
        if (depth.expectsBrace() && krb5conf::startsWithOpenBrace(line)) {
            // The "{" of "ccselect =": it opens the block, whatever follows.
            (void)depth.closes(line);
            kept << line << '\n';
            continue;
        }
        // A "}" inside a value counts at the block's own level only.
        const bool ownLevel = depth.depth() <= 1;
        const bool libraryCloses = depth.closes(line);
        const bool closing = libraryCloses || (ownLevel && contains(line, '}') &&
                                               krb5conf::braceKind(line) != krb5conf::BraceKind::CLOSES);
        std::string keyword, value, prefix;
        if (getKeywordValue(line, keyword, value, prefix) || closing) {
            value = trim(value);
            if (closing) {
                value = trim(value.substr(0, value.rfind('}')));
            }
        }
        const bool isDisable = keyword == "disable" && (value == "k5identity" || value == "realm");
        VEXO_LOG(krb5confLogger(), Logger::TRACE,
                 "editing ccselect plugin line[%s] key [%s] value [%s] isSubSecEndLine: %s isDisableLine: %s",
                 line.c_str(), keyword.c_str(), value.c_str(), closing ? "true" : "false",
                 isDisable ? "true" : "false");
        if (closing) {
            closingText = isDisable ? "}" : line;
            libraryStillOpen = !libraryCloses && depth.opened();
            break;
        }
        if (!isDisable) {
            kept << line << '\n';
        }
    }
    if (closingText.empty() && depth.expectsBrace()) {
        // "ccselect =" at the end of the input: its "{" first.
        kept << "{\n";
        (void)depth.closes("{");
    }
    if (disable) {
        kept << DISABLE_LINES;
    }
    if (!closingText.empty()) {
        kept << closingText << '\n';
    } else {
        kept << depth.closers();
    }
    return libraryStillOpen;
}

}  // namespace

void updateDomainRealmSection(const Krb5ConfData& data, std::istream& in, std::ostream& out, std::string& line,
                              bool& eof)
{
    const bool strict = Props().getBool(PN::AGENTRIX_KRB5_CONF_DOMAIN_REALM_STRICT, false);
    std::set<std::string> met;
    std::string kept;
    while (nextLine(in, line, eof)) {
        const size_t first = line.find_first_not_of(BLANKS);
        if (first != std::string::npos && line[first] == '[') {
            break;
        }
        const std::string key = isCommentOrBlank(line) ? std::string() : lineKeyword(line);
        if (key.empty()) {
            kept += line + "\n";
            continue;
        }
        met.insert(key);
        const auto mapped = data.domainRealms.find(key);
        if (mapped != data.domainRealms.end()) {
            kept += " " + key + " = " + mapped->second + "\n";
        } else if (!strict || !isStrictDropped(data, line)) {
            kept += line + "\n";
        }
    }
    for (const auto& [name, realm] : data.domainRealms) {
        if (met.count(name) == 0) {
            out << ' ' << name << " = " << realm << '\n';
        }
    }
    out << kept;
}

void updatePluginSection(const Krb5ConfData& /*data*/, std::istream& in, std::ostream& out, std::string& line,
                         bool& eof)
{
    const bool disable = Props().getBool(PN::KRB5_CONF_PLUGINS_CCSELECT_DISABLE, true);
    VEXO_LOG(krb5confLogger(), Logger::DEBUG, disable ? "disable ccselect built-in plugins" : "enable ccselect built-in plugins");
    bool found = false;
    // Closing lines of ccselect blocks that ended here on a line the
    // profile library does not close them with, and subsections opened
    // since inside them.
    int orphanCloses = 0;
    long nested = 0;
    std::ostringstream kept;
    while (nextLine(in, line, eof)) {
        if (krb5conf::startsSection(line)) {
            break;
        }
        if (orphanCloses > 0) {
            // Inside the ccselect block as the profile library reads it,
            // after the line that ended it here.
            const krb5conf::BraceKind kind = krb5conf::braceKind(line);
            if (kind == krb5conf::BraceKind::OPENS || kind == krb5conf::BraceKind::EMPTY_RELATION) {
                ++nested;
            } else if (kind == krb5conf::BraceKind::CLOSES && nested > 0) {
                --nested;
            } else if (kind == krb5conf::BraceKind::CLOSES) {
                --orphanCloses;
                continue;
            }
        }
        kept << line << '\n';
        if (isCommentOrBlank(line)) {
            continue;
        }
        const std::string keyword = lineKeyword(line);
        const krb5conf::BraceKind kind = krb5conf::braceKind(line);
        const bool opens = kind == krb5conf::BraceKind::OPENS || kind == krb5conf::BraceKind::EMPTY_RELATION;
        const std::string header = line;
        if (keyword == "ccselect" && opens) {
            if (editCcselectBlock(header, in, kept, line, eof, disable)) {
                ++orphanCloses;
            }
            found = true;
        } else if (!keyword.empty() && opens) {
            // Another module's block.
            copyThroughClosing(header, in, kept, line, eof);
        }
        if (eof) {
            break;
        }
    }
    if (disable && !found) {
        kept << "ccselect = {\n" << DISABLE_LINES << "}\n";
    }
    out << kept.str();
}

void writeRealmServer(std::ostream& out, const std::string& host)
{
    if (host.empty()) {
        return;
    }
    out << " kdc = " << host << ":88\n";
    out << " master_kdc = " << host << ":88\n";
    out << " kpasswd = " << host << ":464\n";
    out << " kpasswd_server = " << host << ":464\n";
    if (Props().getBool(PN::AGENTRIX_KRB5_CONF_REALM_ADMIN_SERVER, false)) {
        out << " admin_server = " << host << ":749\n";
    }
}

bool parseRealmServerLine(const std::string& line, std::string& keyword, std::string& host, std::string& port)
{
    std::string value;
    std::string prefix;
    if (!getKeywordValue(line, keyword, value, prefix)) {
        return false;
    }
    static const char* const SERVER_KEYWORDS[] = {"kdc", "master_kdc", "kpasswd", "kpasswd_server", "admin_server"};
    if (std::find(std::begin(SERVER_KEYWORDS), std::end(SERVER_KEYWORDS), keyword) == std::end(SERVER_KEYWORDS)) {
        return false;
    }
    const size_t colon = value.find(':');
    host = value.substr(0, colon);
    port = colon == std::string::npos ? std::string() : value.substr(colon + 1);
    return true;
}

void updateRealmSection(const Krb5ConfData& data, std::istream& in, std::ostream& out, std::string& line,
                        bool& eof)
{
    std::set<std::string> written;
    std::ostringstream kept;
    while (nextLine(in, line, eof)) {
        if (isCommentOrBlank(line)) {
            kept << line << '\n';
            continue;
        }
        if (contains(line, '[')) {
            break;
        }
        kept << line << '\n';
        const std::string realm = lineKeyword(line);
        if (realm.empty()) {
            continue;
        }
        const std::string header = line;
        const krb5conf::BraceKind headerKind = krb5conf::braceKind(header);
        if (headerKind != krb5conf::BraceKind::OPENS && headerKind != krb5conf::BraceKind::EMPTY_RELATION) {
            // A relation of its own ("REALM = value"), no block: kept; a
            // managed realm gets its block added below.
            continue;
        }
        krb5conf::BlockDepth depth(header);
        const auto replaced = data.realmServers.find(realm);
        const bool doReplace = replaced != data.realmServers.end() && !replaced->second.empty();
        const auto extra = data.extraRealmServers.find(realm);
        const bool doPartialUpdate = extra != data.extraRealmServers.end();
        VEXO_LOG(krb5confLogger(), Logger::DEBUG, "domain=%s doReplace=%d doPartialUpdate=%d", realm.c_str(),
                 doReplace ? 1 : 0, doPartialUpdate ? 1 : 0);
        if (doReplace) {
            std::string closing = "}";
            if (headerKind == krb5conf::BraceKind::EMPTY_RELATION) {
                // "REALM =" with its "{" on the next line, which goes with
                // the dropped lines.
                kept << "{\n";
            }
            while (nextLine(in, line, eof)) {
                if (isCommentOrBlank(line)) {
                    kept << line << '\n';
                } else if (depth.closes(line)) {
                    closing = line;
                    break;
                }
            }
            for (const std::string& host : replaced->second) {
                writeRealmServer(kept, host);
            }
            kept << closing << '\n';
            written.insert(realm);
        } else if (doPartialUpdate) {
            const std::vector<std::string>& hosts = extra->second;
            // "REALM =" with its "{" on the next line: the brace goes
            // before the added lines.
            const bool ownBrace = headerKind == krb5conf::BraceKind::EMPTY_RELATION;
            if (ownBrace) {
                kept << "{\n";
            }
            for (const std::string& host : hosts) {
                VEXO_LOG(krb5confLogger(), Logger::DEBUG, "adding additional server %s in realm %s", host.c_str(),
                         realm.c_str());
                writeRealmServer(kept, host);
            }
            bool closed = false;
            while (!closed && nextLine(in, line, eof)) {
                if (isCommentOrBlank(line)) {
                    continue;
                }
                if (depth.expectsBrace() && krb5conf::startsWithOpenBrace(line)) {
                    (void)depth.closes(line);
                    continue;
                }
                std::string keyword, host, port;
                if (parseRealmServerLine(line, keyword, host, port) &&
                    std::find(hosts.begin(), hosts.end(), host) != hosts.end()) {
                    VEXO_LOG(krb5confLogger(), Logger::DEBUG, "%s server %s already listed in realm %s, move to front",
                             keyword.c_str(), host.c_str(), realm.c_str());
                    continue;
                }
                kept << line << '\n';
                closed = depth.closes(line);
            }
            if (!closed) {
                if (ownBrace && depth.expectsBrace()) {
                    (void)depth.closes("{");  // written above
                }
                kept << depth.closers();
            }
            written.insert(realm);
        } else {
            copyThroughClosing(header, in, kept, line, eof);
        }
        if (eof) {
            break;
        }
    }
    for (const auto& [realm, hosts] : data.realmServers) {
        if (written.count(realm) != 0) {
            continue;
        }
        out << realm << " = {\n";
        for (const std::string& host : hosts) {
            writeRealmServer(out, host);
        }
        out << "}\n";
    }
    out << kept.str();
}

}  // namespace vexo
