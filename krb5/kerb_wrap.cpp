#include "krb5/kerb_wrap.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "krb5/krb5_channels.h"
#include "krb5/krb5_files.h"
#include "krb5/krb5conf.h"
#include "krb5/krb5ext/config_guard.h"
#include "krb5/krb5ext/krb5ext.h"
#include "krb5/krb5ext/layer_profile.h"
#include "runtime/error_util.h"
#include "runtime/fips.h"
#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"

namespace vexo {

namespace {

const char UPDATE_CHANNEL[] = "base.kerberos.kerbwrap";
const char TRACE_CHANNEL[] = "krb5.trace";

// The highest UDP preference limit the library accepts.
const long HARD_UDP_LIMIT = 32700;

bool isSyntaxError(long code)
{
    return code == PROF_SECTION_NOTOP || code == PROF_SECTION_SYNTAX || code == PROF_RELATION_SYNTAX ||
           code == PROF_EXTRA_CBRACE || code == PROF_MISSING_OBRACE;
}

// Moves the named krb5.conf to "<name>.bad" only when it is one of the
// configured files and fails to parse on its own: an error in another file
// never costs this one.
void moveBadConfigAside()
{
    const std::string path = Props().get(PN::AGENTRIX_KRB5_CONF_FILE, "/etc/krb5.conf");
    const auto files = krb5ext::configuredFiles(false);
    if (std::find(files.begin(), files.end(), path) == files.end()) {
        return;
    }
    profile_t profile = nullptr;
    long code = krb5ext::openCheckedProfile({path}, &profile);
    if (profile != nullptr) {
        profile_abandon(profile);
    }
    if (!isSyntaxError(code)) {
        return;
    }
    const std::string bad = path + ".bad";
    (void)::unlink(bad.c_str());
    if (::rename(path.c_str(), bad.c_str()) != 0) {
        VEXO_LOG(getLogger(KERB_WRAP_CHANNEL), Logger::DEBUG, "Failed to move bad %s aside(errno=%d)", path.c_str(),
                 errno);
    }
}

// The list's unknown names are worth one warning per process, not one per
// context (contexts are made per DNS query and per random draw).
std::atomic<bool> encListRead{false};

KerberosData::Release dataRelease = nullptr;

}  // namespace

std::string krb5ErrorText(long code, const std::string& message)
{
    return message + ": " + error_message(code);
}

std::string krb5ContextErrorText(krb5_context context, krb5_error_code code)
{
    const char* text = krb5_get_error_message(context, code);
    std::string result = text != nullptr ? text : "";
    krb5_free_error_message(context, text);
    return result;
}

extern "C" void kiv_krb5_trace_cb(krb5_context, const krb5_trace_info* info, void*)
{
    if (info == nullptr) {
        return;
    }
    if (!Props().getBool(PN::KRB5_LOGGING_ENABLED, true)) {
        return;
    }
    VEXO_LOG(getLogger(TRACE_CHANNEL), Logger::DEBUG, "%s", info->message);
}

KerberosContext::KerberosContext(BadConfig onBadConfig)
{
    krb5_error_code code = vx_krb5_init_context_profile(nullptr, 0, &m_context);
    if (code == KRB5_CONFIG_BADFORMAT && onBadConfig != BadConfig::Raise) {
        if (onBadConfig == BadConfig::MoveAside) {
            moveBadConfigAside();
        }
        VEXO_LOG(getLogger(KERB_WRAP_CHANNEL), Logger::INFO,
                 "Kerberos config file format error, reinit kerberos context using empty profile.");
        m_context = nullptr;
        code = vx_krb5_init_context_profile(nullptr, VX_KRB5_INIT_CONTEXT_EMPTY_PROFILE, &m_context);
    }
    if (code != 0) {
        m_context = nullptr;
        std::string text = krb5ErrorText(code, "init context");
        // The library's text says only that a file could not be opened.
        if (const std::string refusal = krb5ext::lastConfigRefusal(); !refusal.empty())
            text += " (" + refusal + ")";
        VEXO_LOG(getLogger(KERB_WRAP_CHANNEL), Logger::WARN, "Failed to initialize kerberos context (rc=%d), reason=%s",
                 static_cast<int>(code), text.c_str());
        throw KerberosException(static_cast<int>(code), text, __FILE__, __LINE__);
    }
    krb5_allow_weak_crypto(m_context, Props().getBool(PN::AGENTRIX_KRB5_ALLOW_WEAK_CRYPTO, true) ? 1 : 0);
    (void)vx_krb5_set_trace_callback(m_context, &kiv_krb5_trace_cb, nullptr);
    profileUpdate();
}

KerberosContext::~KerberosContext()
{
    if (m_context != nullptr) {
        krb5_free_context(m_context);
    }
}

krb5_context KerberosContext::clone()
{
    Lock lock(m_mutex);
    krb5_context copy = nullptr;
    krb5_error_code code = vx_krb5_copy_context(m_context, &copy);
    if (code != 0) {
        std::string text = krb5ErrorText(code, "copy context");
        VEXO_LOG(getLogger(KERB_WRAP_CHANNEL), Logger::INFO, "Failed to copy kerberos context (rc=%d), reason=%s",
                 static_cast<int>(code), text.c_str());
        throw KerberosException(static_cast<int>(code), text, __FILE__, __LINE__);
    }
    char* realm = nullptr;
    if (krb5_get_default_realm(m_context, &realm) == 0 && realm != nullptr) {
        (void)krb5_set_default_realm(copy, realm);
        krb5_free_default_realm(m_context, realm);
    }
    (void)vx_krb5_set_trace_callback(copy, &kiv_krb5_trace_cb, nullptr);
    return copy;
}

void KerberosContext::profileUpdate()
{
    const LoggerPtr& logger = getLogger(UPDATE_CHANNEL);
    profile_t profile = nullptr;
    krb5_error_code code = krb5_get_profile_handle(m_context, &profile);
    if (code != 0 || profile == nullptr) {
        VEXO_LOG(logger, Logger::WARN, "Unable to get kerberos profile handle (%p) (%d) %s",
                 static_cast<void*>(profile), static_cast<int>(code), error_message(code));
        return;
    }

    char* realm = nullptr;
    if (krb5_get_default_realm(m_context, &realm) == KRB5_CONFIG_NODEFREALM) {
        const std::string domain = toUpper(loadSettingOrDefault("domain", ""));
        if (!domain.empty()) {
            (void)krb5_set_default_realm(m_context, domain.c_str());
        } else {
            VEXO_LOG(logger, Logger::TRACE, "No default realm set while init kerberos context.");
        }
    }

    const bool forceTcp = Props().getBool(PN::KRB5_FORCETCP, true);
    const bool allowWeak = Props().getBool(PN::AGENTRIX_KRB5_ALLOW_WEAK_CRYPTO, true);
    long limit = 1;
    if (!forceTcp) {
        const std::string text = Props().get(PN::KRB5_UDP_PREFERENCE_LIMIT, "");
        limit = text.empty() ? 1465 : std::strtol(text.c_str(), nullptr, 10);
        // What the library would make of it: below 0 every request starts
        // over TCP, above the hard limit the hard limit.
        if (limit < 0) {
            limit = 1;
        } else if (limit > HARD_UDP_LIMIT) {
            limit = HARD_UDP_LIMIT;
        }
    }
    long rc = profile_set_integer(profile, "libdefaults", "udp_preference_limit", nullptr,
                                  static_cast<int32_t>(limit), 0);
    if (rc != 0) {
        VEXO_LOG(logger, Logger::WARN, "profile_set_integer failed (%ld): %s %d", rc, "udp_preference_limit",
                 static_cast<int>(limit));
    }
    const char* weak = allowWeak ? "true" : "false";
    rc = profile_set_string(profile, "libdefaults", "allow_weak_crypto", nullptr, weak, 0);
    if (rc != 0) {
        VEXO_LOG(logger, Logger::WARN, "profile_set_string failed (%ld): %s %s", rc, "allow_weak_crypto", weak);
    }

    const int n = krb5_max_enctypes();
    std::vector<krb5_enctype> types(static_cast<size_t>(n) + 1, 0);
    const bool first = !encListRead.exchange(true);
    (void)readKrb5EncListFromConf(types.data(), n + 1, true, first);
    (void)krb5_set_default_tgs_enctypes(m_context, types.data());
    (void)krb5_set_context_flag(m_context, 1);

    if (realm != nullptr) {
        krb5_free_default_realm(m_context, realm);
    }
}

bool isTGT(const krb5_creds& creds)
{
    const krb5_principal server = creds.server;
    if (server == nullptr || server->length != 2) {
        return false;
    }
    const LoggerPtr& logger = getLogger(KERB_WRAP_CHANNEL);
    if (server->realm.data == nullptr) {
        VEXO_LOG(logger, Logger::TRACE, "Creds realm data is NULL");
        return false;
    }
    const krb5_data& service = server->data[0];
    const krb5_data& host = server->data[1];
    if (service.data == nullptr) {
        VEXO_LOG(logger, Logger::TRACE, "Creds service name is NULL");
        return false;
    }
    if (host.data == nullptr) {
        VEXO_LOG(logger, Logger::TRACE, "Creds server hostname is NULL");
        return false;
    }
    if (service.length != 6 || std::memcmp(service.data, "krbtgt", 6) != 0) {
        return false;
    }
    return host.length == server->realm.length && std::memcmp(host.data, server->realm.data, host.length) == 0;
}

KerberosCCache::~KerberosCCache()
{
    if (cache == nullptr) {
        return;
    }
    if (destroy) {
        (void)krb5_cc_destroy(context, cache);
    } else if (close) {
        (void)krb5_cc_close(context, cache);
    }
}

void KerberosData::setRelease(Release release)
{
    dataRelease = release;
}

void KerberosData::clear()
{
    if (data.data != nullptr && !borrowed) {
        if (secret) {
            explicit_bzero(data.data, data.length);
        }
        (dataRelease != nullptr ? dataRelease : &std::free)(data.data);
    }
    data.data = nullptr;
    data.length = 0;
}

KerberosTicket::~KerberosTicket()
{
    if (ticket != nullptr && owned) {
        krb5_free_ticket(context, ticket);
    }
}

KerberosAddresses::KerberosAddresses(krb5_context ctx, const std::string& text) : context(ctx)
{
    if (krb5_addresses_from_string(ctx, &addresses, text.c_str()) != 0) {
        addresses = nullptr;
        VEXO_LOG(getLogger(KERB_WRAP_CHANNEL), Logger::DEBUG, "Failed to get os local addresses");
    }
}

KerberosAddresses::~KerberosAddresses()
{
    if (addresses != nullptr) {
        krb5_free_addresses(context, addresses);
    }
}

KerberosKeyblock::KerberosKeyblock(krb5_context ctx, krb5_enctype type, const std::string& password,
                                   const krb5_data* salt)
    : context(ctx)
{
    if (!FipsEncTypeAllowed(type)) {
        throw FipsNonCompliantException(__FILE__, __LINE__,
                                        stringPrintf("encryption type %d is not allowed in FIPS mode", type), 1);
    }
    krb5_data secret{};
    secret.data = const_cast<char*>(password.data());
    secret.length = static_cast<unsigned int>(password.size());
    const krb5_data* useSalt = salt != nullptr && salt->length != 0 ? salt : nullptr;
    krb5_error_code code = krb5_c_string_to_key(ctx, type, &secret, useSalt, &key);
    if (code != 0) {
        throw KerberosException(static_cast<int>(code), krb5ErrorText(code, "initializing keyblock"), __FILE__,
                                __LINE__);
    }
    valid = true;
}

KerberosKeyblock::~KerberosKeyblock()
{
    if (valid) {
        krb5_free_keyblock_contents(context, &key);
    }
}

KerberosCCacheCursor::KerberosCCacheCursor(krb5_context ctx, krb5_ccache cc) : context(ctx), cache(cc)
{
    krb5_error_code code = checkCCacheFile(ctx, cc);
    if (code == 0) {
        code = krb5_cc_start_seq_get(ctx, cc, &cursor);
    }
    if (code != 0) {
        cursor = nullptr;
        throw KerberosException(static_cast<int>(code), krb5ErrorText(code, "Scanning Credentials Cache"), __FILE__,
                                __LINE__);
    }
}

KerberosCCacheCursor::~KerberosCCacheCursor()
{
    if (cursor == nullptr) {
        return;
    }
    krb5_error_code code = krb5_cc_end_seq_get(context, cache, &cursor);
    if (code != 0) {
        VEXO_LOG(getLogger(KERB_WRAP_CHANNEL), Logger::DEBUG,
                 "Kerberos Credentials Cache scanning error code %d error string %s", static_cast<int>(code),
                 krb5ErrorText(code, "Scanning Credentials Cache").c_str());
    }
}

KerberosCCColCursor::KerberosCCColCursor(krb5_context ctx) : context(ctx)
{
    krb5_error_code code = krb5_cccol_cursor_new(ctx, &cursor);
    if (code != 0) {
        cursor = nullptr;
        throw KerberosException(static_cast<int>(code),
                                krb5ErrorText(code, "Initialize CCache collection cursor"), __FILE__, __LINE__);
    }
}

KerberosCCColCursor::~KerberosCCColCursor()
{
    if (cursor == nullptr) {
        return;
    }
    krb5_error_code code = krb5_cccol_cursor_free(context, &cursor);
    if (code != 0) {
        VEXO_LOG(getLogger(KERB_WRAP_CHANNEL), Logger::DEBUG,
                 "Kerberos CCache collection scanning error code %d error string %s", static_cast<int>(code),
                 krb5ErrorText(code, "Scanning Credentials Cache collection").c_str());
    }
}

}  // namespace vexo
