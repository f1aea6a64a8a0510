// An administrator session on the lab's slapd for the peer tests: connect,
// bind as cn=admin, add entries, search for DNs, delete what was added.
#pragma once

#include "tests/support/lab.h"

#include <ldap.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vexo::test {

using LdapAttrs = std::vector<std::pair<std::string, std::vector<std::string>>>;

class SlapdSession {
public:
    // Binds as "cn=admin," + suffix; throws std::runtime_error when it cannot.
    SlapdSession(const Lab& lab, const std::string& suffix);

    LDAP* get() const { return ld_.get(); }

    // The add's LDAP result code; with existingOk an entry left by an
    // earlier run counts as added.
    int add(const std::string& dn, LdapAttrs attrs, bool existingOk = false);
    // The DNs found; rc (when given) receives the search's result code.
    std::vector<std::string> searchDNs(const std::string& base, int scope, const std::string& filter,
                                       int* rc = nullptr);
    // Deletes in the order given (children first); failures are ignored.
    void remove(const std::vector<std::string>& dns);

private:
    struct Closer {
        void operator()(LDAP* ld) const { ldap_unbind_ext_s(ld, nullptr, nullptr); }
    };
    std::unique_ptr<LDAP, Closer> ld_;
};

}  // namespace vexo::test
