/*
 * Runs the OpenLDAP client tools as child processes and hands their results to the peer tests. A
 * search is one shell command read to its end through a pipe, and its LDIF is then parsed line by
 * line into a map of entries. An add passes an argument vector and its LDIF text to runTool. Both
 * name a password file instead of putting the password on the command line.
 */
#include "tests/net/peer/ldap_tools.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "tests/support/netenv.h"

namespace vexo::test {
namespace {

// Wraps text as one shell word. A single quote cannot stand inside single quotes, so each one
// closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string authArgs(const LdapToolAuth& auth)
{
    if (auth.bindDN.empty())
        return "";
    return " -D " + quote(auth.bindDN) + " -y " + quote(auth.passwordFile);
}

std::string base64Decode(const std::string& text)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned int buffer = 0;
    int bits = 0;
    for (char c : text) {
        const std::size_t value = alphabet.find(c);
        if (value == std::string::npos)
            continue;  // '=' and blanks
        buffer = (buffer << 6) | static_cast<unsigned int>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xff);
        }
    }
    return out;
}

// "name: value" or "name:: base64"; name and decoded value.
std::pair<std::string, std::string> splitLine(const std::string& line)
{
    // The first colon ends the name, so a value may hold more of them: "cn: a:b" gives cn and
    // "a:b".
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos)
        throw std::runtime_error("unexpected ldapsearch line: " + line);
    const std::string name = line.substr(0, colon);
    if (colon + 1 < line.size() && line[colon + 1] == ':')
        return {name, base64Decode(line.substr(colon + 2))};
    std::string value = line.substr(colon + 1);
    if (!value.empty() && value[0] == ' ')
        value.erase(0, 1);
    return {name, value};
}

}  // namespace

LdifEntries ldapsearchTool(const std::string& uri, const LdapToolAuth& auth, const std::string& base,
                           const std::string& scope, const std::string& filter,
                           const std::vector<std::string>& attributes)
{
    std::string command = "ldapsearch -x -LLL -o ldif-wrap=no -H " + quote(uri) + authArgs(auth) + " -b " + quote(base)
                          + " -s " + scope + " " + quote(filter);
    for (const std::string& attribute : attributes)
        command += " " + quote(attribute);
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("cannot run ldapsearch");
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
        output.append(buffer, n);
    const int status = ::pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("ldapsearch failed: " + command);

    LdifEntries entries;
    std::string dn;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // A blank line ends an entry, and the next "dn" line opens a new one.
        if (line.empty()) {
            dn.clear();
            continue;
        }
        auto [name, value] = splitLine(line);
        if (dn.empty() && name == "dn") {
            dn = value;
            // Creates the entry even if no attribute follows. For the root DSE the DN is empty,
            // and its attributes are collected under the empty key.
            entries[dn];
            continue;
        }
        entries[dn][name].push_back(value);
    }
    return entries;
}

int ldapaddTool(const std::string& uri, const LdapToolAuth& auth, const std::string& ldif)
{
    // Fed while its answers are read: ldapadd that fails before it reads
    // (a refused bind) gives its status and its words, not a SIGPIPE.
    std::vector<std::string> argv = {"ldapadd", "-x", "-c", "-H", uri};
    if (!auth.bindDN.empty())
        argv.insert(argv.end(), {"-D", auth.bindDN, "-y", auth.passwordFile});
    const ToolResult run = runTool(argv, ldif);
    if (run.exitCode != 0)
        std::fprintf(stderr, "ldapadd exited with %d:\n%s", run.exitCode, run.output.c_str());
    return run.exitCode;
}

std::string readTextFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace vexo::test
