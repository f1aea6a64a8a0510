// What the SASL bind peer tests share: a shell command's output, and an
// LDAP handle unbound when it goes.
#pragma once

#include "binding/ldapext/ldapext.h"

#include <ldap.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <string>

namespace vexo::test {

// Runs command under sh with standard error joined to its output, which
// is appended to *output; the exit status, -1 when it did not exit.
inline int shell(const std::string& command, std::string* output)
{
    FILE* p = ::popen(("{ " + command + "\n} 2>&1").c_str(), "r");
    if (p == nullptr)
        return -1;
    char buf[512];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        output->append(buf, n);
    const int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct LdapHandleCloser {
    void operator()(LDAP* ld) const { lx::unbind(ld); }
};
using LdapHandle = std::unique_ptr<LDAP, LdapHandleCloser>;

}  // namespace vexo::test
