// What the agent's user authentication units share: their channel
// ("base.adagent.user"), the ticket lifetime, the enctype limit and the
// login look-up flags, holders that free Kerberos objects on every path,
// and the raising of library failures as "<label>:<library text>" in
// 512-byte messages.
#pragma once

#include <memory>
#include <string>
#include <type_traits>

#include "cache/cacheops.h"
#include "krb5/kerb_wrap.h"
#include "runtime/log.h"

namespace vexo::userauth {

// The lifetime asked for tickets and keys: a year, the KDC's policy
// shortens it.
inline constexpr krb5_deltat YEAR = 31536000;
// The most enctypes a list holds.
inline constexpr int MAX_ENCTYPES = 16;
// The cache flags of the user look-ups of a login.
inline constexpr CacheOps LOGIN_OPS = 7;

const LoggerPtr& logger();

// A message formatted into 512 bytes (cut at 511 characters).
std::string message512(const char* format, ...) __attribute__((format(printf, 1, 2)));

// KerberosException with the code and "<label>:<library text of code>".
[[noreturn]] void raiseKerberos(krb5_context context, krb5_error_code code, const char* label, const char* file,
                                int line);

struct ContextFree {
    void operator()(krb5_context context) const noexcept
    {
        if (context != nullptr)
            krb5_free_context(context);
    }
};
// A clone of a context, freed with the holder.
using ContextHolder = std::unique_ptr<std::remove_pointer_t<krb5_context>, ContextFree>;

// A principal freed with the context it was made in.
class Principal {
public:
    explicit Principal(krb5_context context) : m_context(context) {}
    ~Principal()
    {
        if (m_principal != nullptr)
            krb5_free_principal(m_context, m_principal);
    }
    Principal(const Principal&) = delete;
    Principal& operator=(const Principal&) = delete;
    // Parses text; raiseKerberos with label when it does not parse.
    void parse(const std::string& text, const char* label);
    krb5_principal* out() { return &m_principal; }
    krb5_principal get() const { return m_principal; }

private:
    krb5_context m_context;
    krb5_principal m_principal = nullptr;
};

// An authentication context freed with the holder.
class AuthContext {
public:
    // raiseKerberos with label when the library cannot make one.
    AuthContext(krb5_context context, const char* label);
    ~AuthContext();
    AuthContext(const AuthContext&) = delete;
    AuthContext& operator=(const AuthContext&) = delete;
    krb5_auth_context get() const { return m_auth; }

private:
    krb5_context m_context;
    krb5_auth_context m_auth = nullptr;
};

// A credentials record whose contents are freed with the holder.
struct CredContents {
    explicit CredContents(krb5_context ctx) : context(ctx) {}
    ~CredContents() { krb5_free_cred_contents(context, &creds); }
    CredContents(const CredContents&) = delete;
    CredContents& operator=(const CredContents&) = delete;
    krb5_context context;
    krb5_creds creds{};
};

// The library's bytes (krb5_free_data_contents) freed with the holder.
struct DataContents {
    explicit DataContents(krb5_context ctx) : context(ctx) {}
    ~DataContents() { krb5_free_data_contents(context, &data); }
    DataContents(const DataContents&) = delete;
    DataContents& operator=(const DataContents&) = delete;
    krb5_context context;
    krb5_data data{};
};

// A keytab closed with the holder.
class Keytab {
public:
    explicit Keytab(krb5_context context) : m_context(context) {}
    ~Keytab()
    {
        if (m_keytab != nullptr)
            krb5_kt_close(m_context, m_keytab);
    }
    Keytab(const Keytab&) = delete;
    Keytab& operator=(const Keytab&) = delete;
    // IOException "Cannot open ktab <name>" with the library's code when
    // the name does not resolve.
    void open(const std::string& name);
    krb5_keytab get() const { return m_keytab; }

private:
    krb5_context m_context;
    krb5_keytab m_keytab = nullptr;
};

// The host keytab "WRFILE:" + "agentrix.krb5.keytab" (default
// "/etc/krb5.keytab").
std::string hostKeytabName();

// "agentrix.validate.kdc" and "krb5.verify.credentials": both count as on
// while the privilege-escalation feature is enabled.
bool validateKdcEnabled();
bool verifyCredentialsEnabled();

}  // namespace vexo::userauth
