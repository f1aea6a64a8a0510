// Small helpers shared by the LDAPBinding units.
#pragma once

#include <ldap.h>

#include <string>

namespace vexo::bind {

// The handle's host name ("" when it has none).
inline std::string hostName(LDAP* ld)
{
    char* host = nullptr;
    if (ld == nullptr || ldap_get_option(ld, LDAP_OPT_HOST_NAME, &host) != LDAP_OPT_SUCCESS || host == nullptr)
        return {};
    std::string copy(host);
    ldap_memfree(host);
    return copy;
}

// Frees one result message (or chain) on scope exit.
class MessageGuard {
public:
    explicit MessageGuard(LDAPMessage*& message) : m_message(message) {}
    ~MessageGuard()
    {
        if (m_message != nullptr)
            ldap_msgfree(m_message);
        m_message = nullptr;
    }
    MessageGuard(const MessageGuard&) = delete;
    MessageGuard& operator=(const MessageGuard&) = delete;

private:
    LDAPMessage*& m_message;
};

}  // namespace vexo::bind
