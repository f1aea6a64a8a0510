// Accounts of the lab's domain controller for the Kerberos peer tests: a
// shell command's output and status, random names and passwords, an
// administrator cache filled by kinit, and passwords set through kpasswd
// with it.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <random>
#include <string>

#include "krb5/kerb_wrap.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"

namespace vexo::test {

// Output and exit status of a shell command.
inline int shell(const std::string& command, std::string* output = nullptr)
{
    std::string out;
    FILE* p = ::popen(("{ " + command + "\n} 2>&1").c_str(), "r");
    if (p == nullptr) {
        return -1;
    }
    char buf[512];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        out.append(buf, n);
    }
    const int status = ::pclose(p);
    if (output != nullptr) {
        *output = out;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string randomText(size_t length, const char* alphabet)
{
    std::random_device device;
    const std::string letters = alphabet;
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out.push_back(letters[device() % letters.size()]);
    }
    return out;
}

// An administrator cache filled with kinit, the password on standard input.
class AdminCache {
public:
    explicit AdminCache(const Lab& lab) : m_dir("keytab-dc"), name("FILE:" + m_dir.path() + "/admin.ccache")
    {
        std::string out;
        EXPECT_EQ(shell("KRB5CCNAME=" + name + " kinit administrator@" + lab.realm() + " < " +
                            lab.adminPasswordFile(),
                        &out),
                  0)
            << out;
    }
    const std::string& dir() const { return m_dir.path(); }

private:
    vexo::test::ScratchDir m_dir;

public:
    const std::string name;
};

// The principal's password set through kpasswd with the administrator's cache.
inline void setPasswordAsAdmin(const AdminCache& admin, const std::string& principal, const std::string& password)
{
    krb5_context context = nullptr;
    ASSERT_EQ(krb5_init_context(&context), 0);
    krb5_ccache cache = nullptr;
    ASSERT_EQ(krb5_cc_resolve(context, admin.name.c_str(), &cache), 0);
    krb5_principal target = nullptr;
    ASSERT_EQ(krb5_parse_name(context, principal.c_str(), &target), 0);
    int result = -1;
    krb5_data codeString{};
    krb5_data resultString{};
    EXPECT_EQ(krb5_set_password_using_ccache(context, cache, const_cast<char*>(password.c_str()), target, &result,
                                             &codeString, &resultString),
              0);
    EXPECT_EQ(result, 0) << std::string(resultString.data != nullptr ? resultString.data : "", resultString.length);
    krb5_free_data_contents(context, &codeString);
    krb5_free_data_contents(context, &resultString);
    krb5_free_principal(context, target);
    krb5_cc_close(context, cache);
    krb5_free_context(context);
}

}  // namespace vexo::test
