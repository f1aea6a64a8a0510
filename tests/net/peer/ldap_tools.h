// The OpenLDAP command-line tools as the peer tests' reference: entries as
// `ldapsearch -LLL` prints them, and LDIF loaded with `ldapadd`.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vexo::test {

// attribute name -> values (bytes, base64 already decoded), per DN.
using LdifEntry = std::map<std::string, std::vector<std::string>>;
using LdifEntries = std::map<std::string, LdifEntry>;

struct LdapToolAuth {
    std::string bindDN;        // empty: anonymous
    std::string passwordFile;  // read by the tool (-y)
};

// Runs `ldapsearch -x -LLL -o ldif-wrap=no` and parses what it prints.
// Throws std::runtime_error when the tool fails.
LdifEntries ldapsearchTool(const std::string& uri, const LdapToolAuth& auth, const std::string& base,
                           const std::string& scope, const std::string& filter,
                           const std::vector<std::string>& attributes = {});

// Feeds ldif to `ldapadd -x -c`; its exit status.
int ldapaddTool(const std::string& uri, const LdapToolAuth& auth, const std::string& ldif);

// The text of a file.
std::string readTextFile(const std::string& path);

}  // namespace vexo::test
