/*
 * Turns one address into two reject rules, one for TCP and one for UDP, handed to m_table.
 */
#include "tests/support/ldap_reject.h"

namespace vexo::test {

LdapPortsRejected::LdapPortsRejected(const std::string& ip)
    : m_table("vexo_ldapreject", {"ip daddr " + ip + " tcp dport { 389, 3268 } reject with tcp reset",
                                  "ip daddr " + ip + " udp dport 389 reject"})
{
}

}  // namespace vexo::test
