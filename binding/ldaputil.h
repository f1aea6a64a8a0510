// Small helpers shared by the LDAPBinding units.
#pragma once

#include "runtime/properties.h"

#include <ldap.h>

#include <cstdint>
#include <cstdlib>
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

// Frees a control array of the library on scope exit.
struct ControlsFree {
    void operator()(LDAPControl** controls) const { ldap_controls_free(controls); }
};

constexpr unsigned long kDefaultSaslMaxBuf = 65536;

// The SASL receive buffer limit of "agentrix.ldap.sasl.maxbufsize".
inline unsigned long saslMaxBufSetting()
{
    const std::string text = vexo::Props().get("agentrix.ldap.sasl.maxbufsize", "");
    if (text.empty())
        return kDefaultSaslMaxBuf;
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
}

}  // namespace vexo::bind
