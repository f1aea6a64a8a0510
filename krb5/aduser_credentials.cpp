// Initial credentials from a password, a kept key or a keytab, and the
// password callback with the copy function of its data.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>
#include <new>
#include <string.h>
#include <vector>

#include "krb5/krb5_files.h"
#include "krb5/aduser.h"
#include "krb5/aduser_internal.h"
#include "krb5/krb5conf.h"
#include "krb5/krb5ext/krb5ext.h"
#include "krb5/krb5keytab.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/setting.h"
#include "runtime/shredder.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"

namespace vexo {

namespace {

const int MAX_ENCTYPES = 16;
const krb5_deltat KEYTAB_TICKET_LIFETIME = 86400;

// A year; the KDC's policy shortens it.
const krb5_deltat CALLBACK_TICKET_LIFETIME = 31536000;

[[noreturn]] void raiseCredentialError(krb5_error_code code, const char* step, int line)
{
    throw KerberosException(code, std::string(step) + ":" + error_message(code), __FILE__, line);
}

struct Principal {
    krb5_context context;
    krb5_principal principal = nullptr;
    ~Principal()
    {
        if (principal != nullptr)
            krb5_free_principal(context, principal);
    }
};

using aduser::UnparsedName;

struct Options {
    krb5_context context;
    krb5_get_init_creds_opt* options = nullptr;
    ~Options()
    {
        if (options != nullptr)
            krb5_get_init_creds_opt_free(context, options);
    }
};

struct Keytab {
    krb5_context context;
    krb5_keytab keytab = nullptr;
    ~Keytab()
    {
        if (keytab != nullptr)
            krb5_kt_close(context, keytab);
    }
};

// A MEMORY keytab of its own name holding one key of the principal; the
// library frees (and wipes) the key when the last handle closes.
krb5_error_code keytabWithKey(krb5_context context, krb5_principal principal, const krb5_keyblock& key,
                              Keytab& keytab)
{
    static std::atomic<unsigned long> serial{0};
    char name[64];
    std::snprintf(name, sizeof(name), "MEMORY:vexo-skey-%lu-%p", serial.fetch_add(1), static_cast<void*>(&keytab));
    krb5_error_code code = krb5_kt_resolve(context, name, &keytab.keytab);
    if (code != 0)
        return code;
    krb5_keytab_entry entry{};
    entry.principal = principal;
    entry.vno = 1;
    entry.key = key;
    return krb5_kt_add_entry(context, keytab.keytab, &entry);
}

// The library's text of an encryption type, "unknown" when it has none.
std::string enctypeText(krb5_enctype type)
{
    char text[100] = {};
    if (krb5_enctype_to_string(type, text, sizeof(text)) != 0)
        return "unknown";
    return text;
}

}  // namespace

namespace {

// The request's addresses: none unless "agentrix.krb5.use.addresses" asks
// for the host's own, with the NetBIOS name and the extra ones.
struct Addresses {
    krb5_context context;
    krb5_address** list = nullptr;
    ~Addresses()
    {
        if (list != nullptr)
            krb5_free_addresses(context, list);
    }
};

void requestAddresses(krb5_context context, Addresses& addresses)
{
    Properties& props = Props();
    if (!props.getBool(PN::AGENTRIX_KRB5_USE_ADDRESSES, false))
        return;
    std::string extra = props.get(PN::AGENTRIX_KRB5_EXTRA_ADDRESSES, "");
    if (props.getBool(PN::AGENTRIX_KRB5_SEND_NETBIOS_NAME, true))
        extra = "netbios:" + loadSettingOrDefault("prew2k.host", "") + "," + extra;
    if (krb5_addresses_from_string(context, &addresses.list, extra.c_str()) != 0) {
        VEXO_LOG(getLogger("base.kerberos.wrap"), Logger::DEBUG, "Failed to get os local addresses");
        addresses.list = nullptr;
    }
}

// The salt as the request's option sees it; the bytes stay the caller's.
struct SaltOption {
    std::string text;
    krb5_data data{};

    void set(const std::string& salt)
    {
        wipe();
        text = salt;
        data.magic = KV5M_DATA;
        data.data = text.data();
        data.length = static_cast<unsigned int>(text.size());
    }
    void wipe()
    {
        if (!text.empty())
            explicit_bzero(text.data(), text.size());
        text.clear();
    }
    ~SaltOption() { wipe(); }
};

constexpr int32_t SECONDS_PER_HOUR = 3600;

// Stock calls the expiry callback only from its own password call, not
// from the step interface the request goes through: the extension layer
// reads the reply's times, and the callback gets them here as stock would
// hand them over (zeros when the reply carried none).
void reportExpiry(krb5_context context, int32_t* expiry)
{
    krb5_timestamp password = 0;
    krb5_timestamp account = 0;
    krb5_boolean lastRequest = FALSE;
    if (krb5_get_init_creds_last_expiry(context, &password, &account, &lastRequest) != 0) {
        password = 0;
        account = 0;
        lastRequest = FALSE;
    }
    krb5_init_creds_expire_callback(context, expiry, password, account, lastRequest);
}

std::string userPart(const char* principalText)
{
    std::string name(principalText);
    const size_t at = name.find('@');
    return at == std::string::npos ? name : name.substr(0, at);
}

}  // namespace

int getCredentials(krb5_context context, krb5_principal principal, const std::string& password, krb5_creds* creds,
                   std::string& salt, const char* service, int32_t* expiry, const std::string& realm,
                   krb5_deltat lifetime, const krb5_keyblock* key)
{
    UnparsedName text{context};
    krb5_error_code code = krb5_unparse_name(context, principal, &text.name);
    if (code != 0)
        raiseCredentialError(code, "unparse name", __LINE__);
    VEXO_LOG(aduser::diagLogger(), Logger::DIAG, "getCredentials for %s salt:%s", text.name, salt.c_str());

    Options options{context};
    code = krb5_get_init_creds_opt_alloc(context, &options.options);
    if (code != 0)
        raiseCredentialError(code, "krb5_get_init_creds_opt_alloc", __LINE__);
    krb5_get_init_creds_opt_set_forwardable(options.options,
                                            Props().getBool(PN::KRB5_FORWARDABLE_USER_TICKETS, true));
    krb5_get_init_creds_opt_set_proxiable(options.options, 0);
    krb5_get_init_creds_opt_set_canonicalize(options.options, 0);
    Addresses addresses{context};
    requestAddresses(context, addresses);
    krb5_get_init_creds_opt_set_address_list(options.options, addresses.list);
    krb5_get_init_creds_opt_set_tkt_life(options.options, lifetime);
    krb5_get_init_creds_opt_set_renew_life(options.options, lifetime);
    krb5_preauthtype preauth[] = {KRB5_PADATA_ENC_TIMESTAMP};
    krb5_get_init_creds_opt_set_preauth_list(options.options, preauth, 1);

    std::vector<krb5_enctype> types;
    if (key != nullptr) {
        types.push_back(key->enctype);
    } else {
        std::vector<int32_t> configured(static_cast<size_t>(krb5_max_enctypes()) + 1, 0);
        const int count = getKrb5EncList(configured.data(), static_cast<int>(configured.size()), realm);
        types.assign(configured.begin(), configured.begin() + count);
    }

    // The salt: the caller's, else the KDC's (or the calculated one).
    SaltOption saltOption;
    bool saltVerified = false;
    if (key == nullptr && !salt.empty()) {
        saltOption.set(salt);
    } else if (key == nullptr && !types.empty() && types.front() != ENCTYPE_ARCFOUR_HMAC) {
        KerberosData found;
        found.secret = true;
        saltVerified = getSalt(context, principal, found);
        if (found.data.length == 0) {
            VEXO_LOG(aduser::logger(), Logger::DEBUG, "getCredentials: Unable to get salt for %s or salt is empty",
                     text.name);
        } else {
            salt.assign(found.data.data, found.data.length);
            saltOption.set(salt);
            VEXO_LOG(aduser::logger(), Logger::DEBUG, "getSalt update: user:%s salt:%s", text.name, salt.c_str());
        }
    }

    const bool administrator = toLower(userPart(text.name)) == "administrator";
    krb5_enctype attempted = types.empty() ? ENCTYPE_NULL : types.front();
    size_t position = 0;
    code = KRB5KDC_ERR_PREAUTH_FAILED;
    while (position < types.size()) {
        attempted = types[position];
        if (saltOption.text.empty())
            (void)krb5_get_init_creds_opt_take_salt(context, options.options, nullptr);
        else
            krb5_get_init_creds_opt_set_salt(options.options, &saltOption.data);
        krb5_get_init_creds_opt_set_etype_list(options.options, types.data() + position,
                                               static_cast<int>(types.size() - position));
        krb5_clear_last_ntstatus(context);
        if (key != nullptr) {
            Keytab keytab{context};
            code = keytabWithKey(context, principal, *key, keytab);
            if (code == 0)
                code = vx_krb5_get_init_creds_keytab(context, creds, principal, keytab.keytab, 0, service,
                                                     options.options);
        } else {
            code = krb5_get_init_creds_opt_set_expire_callback(context, options.options,
                                                               &krb5_init_creds_expire_callback, expiry);
            if (code != 0)
                raiseCredentialError(code, "krb5_get_init_creds_opt_set_expire_callback", __LINE__);
            code = vx_krb5_get_init_creds_password(context, creds, principal, password.c_str(), nullptr, nullptr,
                                                   0, service, options.options);
            if (code == 0)
                reportExpiry(context, expiry);
        }
        if (code == 0) {
            if (expiry != nullptr && *expiry >= 0)
                VEXO_LOG(aduser::diagLogger(), Logger::DIAG, "password will expire in %d hours for user %s",
                         static_cast<int>(*expiry / SECONDS_PER_HOUR), text.name);
            return 0;
        }
        const uint32_t ntstatus = krb5_get_last_ntstatus(context);
        if (ntstatus != 0)
            VEXO_LOG(aduser::diagLogger(), Logger::DIAG, "KRB-ERROR NT status: (%d)%s", static_cast<int>(ntstatus),
                     errorCodeText(ntstatus));
        if (code != KRB5KDC_ERR_PREAUTH_FAILED || key != nullptr)
            break;
        if (administrator) {
            VEXO_LOG(aduser::logger(), Logger::INFO,
                     "Administrator pre-auth failed.  Treating as bad encryption type (id %d) ",
                     static_cast<int>(attempted));
            krb5_free_cred_contents(context, creds);
            *creds = krb5_creds{};
            ++position;
            continue;
        }
        if (saltVerified || attempted == ENCTYPE_ARCFOUR_HMAC)
            break;
        VEXO_LOG(aduser::diagLogger(), Logger::DIAG, "Pre-auth failed, checking salt");
        KerberosData real;
        real.secret = true;
        (void)GetSaltFromKDC(context, principal, real);
        const std::string realSalt(real.data.data != nullptr ? real.data.data : "", real.data.length);
        if (saltOption.text == realSalt) {
            VEXO_LOG(aduser::diagLogger(), Logger::DIAG, "Salt was correct, bad password");
            break;
        }
        VEXO_LOG(aduser::diagLogger(), Logger::DIAG,
                 "Salt was wrong triedSalt:%s realSalt:%s. Retry with the same password", saltOption.text.c_str(),
                 realSalt.c_str());
        salt = realSalt;
        saltOption.set(realSalt);
        saltVerified = true;
    }
    // Only the administrator rule walks past the last type, with the
    // pre-authentication failure as its code.
    VEXO_LOG(aduser::diagLogger(), Logger::DIAG, "Error: %s for user %s (enctype: %s)",
             krb5ErrorText(code, "get creds").c_str(), text.name, enctypeText(attempted).c_str());
    return static_cast<int>(code);
}

int getCredentialsByName(krb5_context context, const std::string& name, const std::string& password,
                         krb5_creds* creds, std::string& salt, const char* service, int32_t* expiry,
                         const char* defaultRealm, krb5_deltat lifetime, const krb5_keyblock* key)
{
    const std::string realm = getRealmFromName(name, defaultRealm);
    std::string full = name;
    if (defaultRealm != nullptr && *defaultRealm != '\0' && full.find('@') == std::string::npos)
        full += std::string("@") + defaultRealm;
    Principal client{context};
    krb5_error_code code = krb5_parse_name(context, full.c_str(), &client.principal);
    if (code != 0)
        throw BadDataException(__FILE__, __LINE__, "parse name", static_cast<int>(code));
    return getCredentials(context, client.principal, password, creds, salt, service, expiry, realm, lifetime, key);
}

void getCredentialWithKeytab(krb5_context context, krb5_creds* creds, krb5_principal principal,
                             const std::string& path, const ValueList& encNames)
{
    krb5_enctype types[MAX_ENCTYPES];
    int count = 0;
    for (const auto& encName : encNames) {
        if (count == MAX_ENCTYPES)
            break;
        krb5_enctype type = 0;
        if (krb5_string_to_enctype(const_cast<char*>(encName.c_str()), &type) != 0) {
            VEXO_LOG(aduser::logger(), Logger::DEBUG, "Skipping unknown enctype: %s", encName.c_str());
            continue;
        }
        types[count++] = type;
    }
    if (count == 0)
        raiseCredentialError(KRB5_WRONG_ETYPE, "verify provided encryption string list", __LINE__);

    // Allocated options: the extension layer may restart the request with
    // other encryption types through them.
    Options options{context};
    krb5_error_code code = krb5_get_init_creds_opt_alloc(context, &options.options);
    if (code != 0)
        raiseCredentialError(code, "krb5_get_init_creds_opt_alloc", __LINE__);
    krb5_get_init_creds_opt_set_tkt_life(options.options, KEYTAB_TICKET_LIFETIME);
    krb5_get_init_creds_opt_set_forwardable(options.options, 1);
    krb5_get_init_creds_opt_set_etype_list(options.options, types, count);

    const std::string name = "WRFILE:" + path;
    VEXO_LOG(aduser::logger(), Logger::DEBUG, "Using keytab %s", name.c_str());
    Keytab keytab{context};
    code = krb5_kt_resolve(context, name.c_str(), &keytab.keytab);
    if (code != 0) {
        char text[1024];
        std::snprintf(text, sizeof(text), "Cannot open ktab %s", name.c_str());
        throw IOException(__FILE__, __LINE__, text, static_cast<int>(code));
    }
    // The library opens the keytab blocking: a FIFO in its place is refused
    // first, as the library's own failure to read it.
    code = checkKeytabFile(path);
    if (code == 0)
        code = vx_krb5_get_init_creds_keytab(context, creds, principal, keytab.keytab, 0, nullptr, options.options);
    if (code != 0)
        raiseCredentialError(code, "get initial credential using keytab", __LINE__);
}

}  // namespace vexo

extern "C" krb5_error_code gic_with_password_callback(krb5_context context, krb5_creds* creds,
                                                      krb5_principal client, void* data, void* /*reserved1*/,
                                                      void* /*reserved2*/, void* /*reserved3*/)
{
    using namespace vexo;
    // Nothing may leave a callback the Kerberos library calls.
    try {
        if (data == nullptr)
            return EINVAL;
        const auto* password = static_cast<const Shredder*>(data);
        UnparsedName text{context};
        krb5_error_code code = krb5_unparse_name(context, client, &text.name);
        if (code != 0)
            raiseCredentialError(code, "unparse name for get init cred callback", __LINE__);
        const std::string realm = getRealmFromName(text.name, nullptr);
        std::string salt;
        return getCredentials(context, client, password->str(), creds, salt, nullptr, nullptr, realm,
                              CALLBACK_TICKET_LIFETIME, nullptr);
    } catch (const VEXOException& e) {
        VEXO_LOG(aduser::logger(), Logger::DEBUG, "Failed to get init cred in callback, rc=%d", e.rc());
        // 0 would tell the library that creds hold a TGT.
        return e.rc() != 0 ? e.rc() : KRB5KRB_ERR_GENERIC;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    } catch (...) {
        return KRB5KRB_ERR_GENERIC;
    }
}

extern "C" krb5_error_code gic_shredder_callback_data_copy_function(void* source, void** destination)
{
    using namespace vexo;
    if (source == nullptr || destination == nullptr)
        return EINVAL;
    try {
        auto copy = std::make_unique<Shredder>(*static_cast<const Shredder*>(source));
        *destination = copy.release();
        return 0;
    } catch (const std::exception& e) {
        VEXO_LOG(aduser::logger(), Logger::DEBUG, "Failed to copy gic shredder callback data: %s", e.what());
        return ENOMEM;
    }
}

extern "C" void krb5_init_creds_expire_callback(krb5_context context, void* data, krb5_timestamp password_expiration,
                                                krb5_timestamp account_expiration, krb5_boolean is_last_req)
{
    using namespace vexo;
    VEXO_LOG(aduser::logger(), Logger::DEBUG, "Password Expiration: %d, Account Expiration: %d, is_last_req:%d.",
             static_cast<int>(password_expiration), static_cast<int>(account_expiration),
             static_cast<int>(is_last_req));
    if (data == nullptr)
        return;
    auto* expiry = static_cast<int32_t*>(data);
    if (password_expiration <= 0) {
        *expiry = -1;
        return;
    }
    krb5_timestamp now = 0;
    if (krb5_timeofday(context, &now) != 0)
        now = static_cast<krb5_timestamp>(::time(nullptr));
    *expiry = static_cast<int32_t>(password_expiration - now);
}
