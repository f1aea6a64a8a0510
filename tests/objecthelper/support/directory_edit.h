// Changes to the lab DC's directory made by the peer tests: straight into
// its database from the host, or over its LDAP port with a ticket from
// inside a test's sandbox (which does not see the lab's files), and an
// LDIF applied when a test ends to put back what it changed.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "tests/support/lab.h"
#include "tests/support/netenv.h"

namespace vexo::test {

inline void ldbmodify(const Lab& lab, const std::string& ldif)
{
    const ToolResult result = runTool({"ldbmodify", "-H", lab.dir() + "/dc/private/sam.ldb"}, ldif);
    if (result.exitCode != 0)
        throw std::runtime_error("ldbmodify: " + result.output);
}

// The same through the DC's LDAP port with the ticket in ccache.
inline void ldapModify(const Lab& lab, const std::string& ccache, const std::string& ldif)
{
    const ToolResult result = runTool({"sh", "-c",
                                       "KRB5CCNAME=" + ccache + " ldbmodify -H ldap://" + lab.dcName() +
                                           " --use-kerberos=required"},
                                      ldif);
    if (result.exitCode != 0)
        throw std::runtime_error("ldbmodify over LDAP: " + result.output);
}

// Applies an LDIF to the DC's database when the test ends.
class RestoredAtExit {
public:
    RestoredAtExit(const Lab& lab, std::string ldif) : m_lab(lab), m_ldif(std::move(ldif)) {}
    ~RestoredAtExit()
    {
        try {
            ldbmodify(m_lab, m_ldif);
        } catch (const std::exception&) {
        }
    }
    RestoredAtExit(const RestoredAtExit&) = delete;
    RestoredAtExit& operator=(const RestoredAtExit&) = delete;

private:
    const Lab& m_lab;
    std::string m_ldif;
};

}  // namespace vexo::test
