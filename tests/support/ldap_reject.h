// Rejects a domain controller's LDAP ports (TCP 389 and 3268 with a reset,
// UDP 389) on the way out of the lab's client namespace: connects fail at
// once and an open connection is reset at its next request. Kerberos and
// DNS keep working.
#pragma once

#include <string>

#include "tests/support/nft_output_table.h"

namespace vexo::test {

class LdapPortsRejected {
public:
    // Throws std::runtime_error when nft fails.
    explicit LdapPortsRejected(const std::string& ip);

private:
    NftOutputTable m_table;
};

}  // namespace vexo::test
