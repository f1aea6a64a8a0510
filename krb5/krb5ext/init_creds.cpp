// Initial credentials through stock's step interface, with the error
// replies of an Active Directory KDC handled as the system needs: the
// NTSTATUS of a policy refusal kept in the context, one restart when the
// KDC names another requested encryption type, an expired key at once, and
// one more try on the KDC's clock after a clock-skew refusal.
#include <cstring>
#include <string>
#include <vector>

#include "krb5/krb5ext/context_state.h"
#include "krb5/krb5ext/der_reader.h"
#include "krb5/krb5ext/krb5ext.h"
#include "krb5/krb5ext/layer_trace.h"
#include "krb5/krb5ext/reply_expiry.h"
#include "krb5/mit_private.h"

namespace vexo::krb5ext {

namespace {

constexpr krb5_int32 KDC_ERR_POLICY_CODE = 12;
constexpr krb5_int32 KDC_ERR_ETYPE_NOSUPP_CODE = 14;
constexpr krb5_int32 KDC_ERR_KEY_EXPIRED_CODE = 23;
constexpr krb5_int32 KRB_AP_ERR_SKEW_CODE = 37;
// The library's own default for "kdc_timesync".
constexpr int KDC_TIMESYNC_DEFAULT = 1;

// What one exchange proves with: a password or a keytab.
struct Secret {
    const char* password = nullptr;
    krb5_keytab keytab = nullptr;
};

struct InitCreds {
    krb5_context context;
    krb5_init_creds_context ctx = nullptr;
    ~InitCreds()
    {
        if (ctx != nullptr) {
            krb5_init_creds_free(context, ctx);
        }
    }
};

struct ErrorReply {
    krb5_context context;
    krb5_error* error = nullptr;
    ~ErrorReply()
    {
        if (error != nullptr) {
            krb5_free_error(context, error);
        }
    }
};

krb5_error_code exchange(krb5_context context, krb5_creds* creds, krb5_principal client, const Secret& secret,
                         krb5_prompter_fct prompter, void* data, krb5_deltat start_time, const char* in_tkt_service,
                         krb5_get_init_creds_opt* options, ErrorReply& reply)
{
    InitCreds ic{context};
    krb5_error_code code = krb5_init_creds_init(context, client, prompter, data, start_time, options, &ic.ctx);
    if (code == 0 && in_tkt_service != nullptr) {
        code = krb5_init_creds_set_service(context, ic.ctx, in_tkt_service);
    }
    if (code == 0) {
        code = secret.keytab != nullptr ? krb5_init_creds_set_keytab(context, ic.ctx, secret.keytab)
                                        : secret.password != nullptr
                                              ? krb5_init_creds_set_password(context, ic.ctx, secret.password)
                                              : 0;
    }
    if (code == 0) {
        code = krb5_init_creds_get(context, ic.ctx);
    }
    if (code == 0) {
        return krb5_init_creds_get_creds(context, ic.ctx, creds);
    }
    if (ic.ctx != nullptr && krb5_init_creds_get_error(context, ic.ctx, &reply.error) != 0) {
        reply.error = nullptr;
    }
    return code;
}

// Whether krb5.conf lets the library follow the KDC's clock, read as the
// library reads it: a whole number, anything but 0 meaning yes, a missing
// or unreadable value its default.
bool followsKdcTime(krb5_context context)
{
    profile_t profile = nullptr;
    int value = KDC_TIMESYNC_DEFAULT;
    if (krb5_get_profile_handle(context, &profile) == 0 && profile != nullptr &&
        profile_get_integer(profile, "libdefaults", "kdc_timesync", nullptr, KDC_TIMESYNC_DEFAULT, &value) != 0) {
        value = KDC_TIMESYNC_DEFAULT;
    }
    return value != 0;
}

// A context's clock: its offset, and whether one stands. A standing offset
// makes the library pass over the one a credential cache records, and the
// library has no call that reads the mark: an offset of exactly zero
// seconds and microseconds is taken for none (one learnt from a KDC or a
// cache carries its microseconds) and put back as none, the others as
// standing.
class ContextClock {
public:
    explicit ContextClock(krb5_context context)
        : m_context(context), m_read(krb5_get_time_offsets(context, &m_offset, &m_usec) == 0)
    {
    }
    bool read() const { return m_read; }
    void restore() const
    {
        (void)krb5_set_time_offsets(m_context, m_offset, m_usec);
        if (m_offset == 0 && m_usec == 0) {
            (void)krb5_use_natural_time(m_context);
        }
    }

private:
    krb5_context m_context;
    krb5_timestamp m_offset = 0;
    krb5_int32 m_usec = 0;
    bool m_read;
};

// An exchange refused for clock skew is made once more on the KDC's clock
// (the time its error carries) when the context follows the KDC's time.
// The library does this itself only after a pre-authentication-required
// answer; a request that pre-authenticates at once, as ours do, meets the
// skew first. The offset stays in the context, and the credential cache
// written with it keeps it for the later requests, as kinit's does.
krb5_error_code exchangeOnKdcTime(krb5_context context, krb5_creds* creds, krb5_principal client,
                                  const Secret& secret, krb5_prompter_fct prompter, void* data,
                                  krb5_deltat start_time, const char* in_tkt_service,
                                  krb5_get_init_creds_opt* options, ErrorReply& reply)
{
    krb5_error_code code =
        exchange(context, creds, client, secret, prompter, data, start_time, in_tkt_service, options, reply);
    if (code == 0 || reply.error == nullptr || reply.error->error != KRB_AP_ERR_SKEW_CODE ||
        !followsKdcTime(context)) {
        return code;
    }
    // The error is not authenticated: its time only stands while the retry
    // succeeds (the library then sets the offset again from the
    // authenticated reply); otherwise the context's own clock comes back,
    // an offset that did not stand still not standing.
    const ContextClock before(context);
    krb5_timestamp now = 0;
    if (!before.read() || krb5_timeofday(context, &now) != 0) {
        return code;
    }
    contextTrace(context, "KDC refused our clock (skew %ld s); retrying on the KDC's time",
                 static_cast<long>(reply.error->stime) - static_cast<long>(now));
    if (krb5_set_real_time(context, reply.error->stime, reply.error->susec) != 0) {
        return code;
    }
    krb5_free_error(context, reply.error);
    reply.error = nullptr;
    code = exchange(context, creds, client, secret, prompter, data, start_time, in_tkt_service, options, reply);
    if (code != 0) {
        before.restore();
    }
    return code;
}

bool decodeErrorPadata(const krb5_error& error, std::vector<PaData>& padata)
{
    return error.e_data.length > 0 &&
           decodeMethodData(reinterpret_cast<const uint8_t*>(error.e_data.data), error.e_data.length, padata);
}

void keepNtStatus(krb5_context context, const std::vector<PaData>& padata)
{
    ContextRecord* record = attach(context);
    if (record == nullptr) {
        return;
    }
    layerTrace(context, *record, "Active Directory KDC rejected kerberos message.");
    if (padata.empty() || padata.front().value.empty()) {
        return;
    }
    const PaData& first = padata.front();
    if (first.type == PA_PW_SALT_TYPE && first.value.size() >= 4) {
        const auto* b = reinterpret_cast<const unsigned char*>(first.value.data());
        record->ntstatus = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    }
    layerTrace(context, *record, "Active Directory KDC returned ntstatus %d.", static_cast<int>(record->ntstatus));
}

// The requested types: the options' list, else the context's defaults.
std::vector<krb5_enctype> requestedTypes(krb5_context context, const krb5_get_init_creds_opt* options)
{
    std::vector<krb5_enctype> types;
    if (options != nullptr && (options->flags & KRB5_GET_INIT_CREDS_OPT_ETYPE_LIST) != 0 &&
        options->etype_list != nullptr) {
        types.assign(options->etype_list, options->etype_list + options->etype_list_length);
        return types;
    }
    krb5_enctype* permitted = nullptr;
    if (krb5_get_permitted_enctypes(context, &permitted) == 0 && permitted != nullptr) {
        for (krb5_enctype* p = permitted; *p != ENCTYPE_NULL; ++p) {
            types.push_back(*p);
        }
        krb5_free_enctypes(context, permitted);
    }
    return types;
}

// The encryption-type information of the padata (ETYPE-INFO2 first), as
// the pre-authentication step reads it: the first requested type the KDC
// lists.
bool pickEtype(const std::vector<PaData>& padata, const std::vector<krb5_enctype>& requested, EtypeInfoEntry& chosen)
{
    std::vector<EtypeInfoEntry> entries;
    bool found = false;
    for (const int32_t wanted : {PA_ETYPE_INFO2_TYPE, PA_ETYPE_INFO_TYPE}) {
        for (const PaData& pa : padata) {
            if (pa.type != wanted) {
                continue;
            }
            const auto* bytes = reinterpret_cast<const uint8_t*>(pa.value.data());
            found = wanted == PA_ETYPE_INFO2_TYPE ? decodeEtypeInfo2(bytes, pa.value.size(), entries)
                                                  : decodeEtypeInfo(bytes, pa.value.size(), entries);
            break;
        }
        if (found) {
            break;
        }
    }
    if (!found) {
        return false;
    }
    for (const krb5_enctype type : requested) {
        for (const EtypeInfoEntry& entry : entries) {
            if (entry.etype == type) {
                chosen = entry;
                return true;
            }
        }
    }
    return false;
}

// The caller's option record changed for one restart and put back as it
// was however the restart ends.
class RestartOptions {
public:
    RestartOptions(krb5_context context, krb5_get_init_creds_opt* options) : m_context(context), m_options(options)
    {
        if (m_options == nullptr) {
            if (krb5_get_init_creds_opt_alloc(context, &m_own) == 0) {
                m_options = m_own;
            }
        } else {
            m_saved = *m_options;
        }
    }
    ~RestartOptions()
    {
        if (m_own != nullptr) {
            krb5_get_init_creds_opt_free(m_context, m_own);
        } else if (m_options != nullptr) {
            m_options->flags = m_saved.flags;
            m_options->etype_list = m_saved.etype_list;
            m_options->etype_list_length = m_saved.etype_list_length;
            m_options->salt = m_saved.salt;
        }
    }
    RestartOptions(const RestartOptions&) = delete;
    RestartOptions& operator=(const RestartOptions&) = delete;

    // The type first, the others after it in their order; its salt when
    // the KDC named one.
    krb5_get_init_creds_opt* apply(const std::vector<krb5_enctype>& requested, const EtypeInfoEntry& chosen)
    {
        if (m_options == nullptr) {
            return nullptr;
        }
        m_types.assign(1, chosen.etype);
        for (const krb5_enctype type : requested) {
            if (type != chosen.etype) {
                m_types.push_back(type);
            }
        }
        krb5_get_init_creds_opt_set_etype_list(m_options, m_types.data(), static_cast<int>(m_types.size()));
        if (chosen.hasSalt) {
            m_salt = chosen.salt;
            m_saltData.magic = KV5M_DATA;
            m_saltData.data = m_salt.data();
            m_saltData.length = static_cast<unsigned int>(m_salt.size());
            krb5_get_init_creds_opt_set_salt(m_options, &m_saltData);
        }
        return m_options;
    }

private:
    krb5_context m_context;
    krb5_get_init_creds_opt* m_options;
    krb5_get_init_creds_opt* m_own = nullptr;
    krb5_get_init_creds_opt m_saved{};
    std::vector<krb5_enctype> m_types;
    std::string m_salt;
    krb5_data m_saltData{};
};

// The answer to a failed exchange. True (with chosen set) when the
// exchange is to be made once more with another encryption type first.
bool judgeFailure(krb5_context context, const krb5_error& error, bool restarted,
                  const std::vector<krb5_enctype>& requested, krb5_error_code& code, EtypeInfoEntry& chosen)
{
    std::vector<PaData> padata;
    switch (error.error) {
    case KDC_ERR_POLICY_CODE:
        if (decodeErrorPadata(error, padata)) {
            keepNtStatus(context, padata);
        }
        code = KRB5KDC_ERR_POLICY;
        return false;
    case KDC_ERR_KEY_EXPIRED_CODE:
        code = KRB5KDC_ERR_KEY_EXP;
        return false;
    case KDC_ERR_ETYPE_NOSUPP_CODE:
        code = KRB5KDC_ERR_ETYPE_NOSUPP;
        return !restarted && !requested.empty() && decodeErrorPadata(error, padata) &&
               pickEtype(padata, requested, chosen) && chosen.etype != requested.front();
    default:
        return false;
    }
}

krb5_error_code getInitCreds(krb5_context context, krb5_creds* creds, krb5_principal client, const Secret& secret,
                             krb5_prompter_fct prompter, void* data, krb5_deltat start_time,
                             const char* in_tkt_service, krb5_get_init_creds_opt* options)
{
    const std::vector<krb5_enctype> requested = requestedTypes(context, options);
    EtypeInfoEntry chosen;
    {
        ErrorReply reply{context};
        krb5_error_code code = exchangeOnKdcTime(context, creds, client, secret, prompter, data, start_time,
                                                 in_tkt_service, options, reply);
        if (code == 0 || reply.error == nullptr ||
            !judgeFailure(context, *reply.error, false, requested, code, chosen)) {
            return code;
        }
    }
    contextTrace(context, "Restart init creds loop with new etype %d", static_cast<int>(chosen.etype));
    RestartOptions restart(context, options);
    krb5_get_init_creds_opt* changed = restart.apply(requested, chosen);
    if (changed == nullptr) {
        return KRB5KDC_ERR_ETYPE_NOSUPP;
    }
    ErrorReply reply{context};
    krb5_error_code code = exchangeOnKdcTime(context, creds, client, secret, prompter, data, start_time,
                                             in_tkt_service, changed, reply);
    if (code != 0 && reply.error != nullptr) {
        (void)judgeFailure(context, *reply.error, true, requested, code, chosen);
    }
    return code;
}

}  // namespace

extern "C" krb5_error_code vx_krb5_get_init_creds_password(krb5_context context, krb5_creds* creds,
                                                           krb5_principal client, const char* password,
                                                           krb5_prompter_fct prompter, void* data,
                                                           krb5_deltat start_time, const char* in_tkt_service,
                                                           krb5_get_init_creds_opt* options)
{
    Secret secret;
    secret.password = password;
    ContextRecord* record = attach(context);
    if (record != nullptr) {
        record->expiryKnown = false;
    }
    krb5_error_code code = 0;
    std::string reply;
    {
        ReplyCapture capture(context);
        code = getInitCreds(context, creds, client, secret, prompter, data, start_time, in_tkt_service, options);
        reply = capture.lastReply();
    }
    if (code == 0 && record != nullptr) {
        keepReplyExpiry(context, *record, client, password, options, reply);
    }
    return code;
}

namespace {

// The keytab's own spelling of client when the keytab holds it only in
// another letter case (a keytab written with the account name in upper
// case); null when it holds the exact name or none.
krb5_principal keytabSpelling(krb5_context context, krb5_keytab keytab, krb5_const_principal client)
{
    krb5_kt_cursor cursor = nullptr;
    if (krb5_kt_start_seq_get(context, keytab, &cursor) != 0)
        return nullptr;
    krb5_principal found = nullptr;
    bool exact = false;
    krb5_keytab_entry entry{};
    while (!exact && krb5_kt_next_entry(context, keytab, &entry, &cursor) == 0) {
        if (krb5_principal_compare(context, entry.principal, client))
            exact = true;
        else if (found == nullptr && vx_krb5_principal_compare(context, entry.principal, client))
            (void)krb5_copy_principal(context, entry.principal, &found);
        krb5_free_keytab_entry_contents(context, &entry);
    }
    krb5_kt_end_seq_get(context, keytab, &cursor);
    if (exact && found != nullptr) {
        krb5_free_principal(context, found);
        found = nullptr;
    }
    return found;
}

}  // namespace

extern "C" krb5_error_code vx_krb5_get_init_creds_keytab(krb5_context context, krb5_creds* creds,
                                                         krb5_principal client, krb5_keytab keytab,
                                                         krb5_deltat start_time, const char* in_tkt_service,
                                                         krb5_get_init_creds_opt* options)
{
    Secret secret;
    secret.keytab = keytab;
    if (keytab == nullptr) {
        return EINVAL;
    }
    krb5_principal spelled = keytabSpelling(context, keytab, client);
    const krb5_error_code code = getInitCreds(context, creds, spelled != nullptr ? spelled : client, secret, nullptr,
                                              nullptr, start_time, in_tkt_service, options);
    if (spelled != nullptr)
        krb5_free_principal(context, spelled);
    return code;
}

}  // namespace vexo::krb5ext
