// The GSSAPI mechanism (RFC 4752) over MIT GSS-API and the SASL connection
// calls around it.
#include "binding/ldapext/sasl/gssclient.h"

#include "binding/ldapext/debuglog.h"
#include "krb5/kerb_wrap.h"
#include "krb5/krb5_files.h"
#include "krb5/krb5ext/layer_profile.h"
#include "krb5/krb5ext/gssext.h"
#include "krb5/krb5ext/krb5ext.h"

#include <gssapi/gssapi_krb5.h>
#include <krb5/krb5.h>

#include <sys/uio.h>

#include <algorithm>
#include <cstring>

namespace lx::sasl {

// Security context, names and credentials of one exchange; released as one.
struct GssHandles {
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    gss_name_t server = GSS_C_NO_NAME;
    gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;

    GssHandles() = default;
    GssHandles(const GssHandles&) = delete;
    GssHandles& operator=(const GssHandles&) = delete;
    ~GssHandles() { release(); }

    void deleteContext()
    {
        OM_uint32 minor = 0;
        if (context != GSS_C_NO_CONTEXT)
            gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
        context = GSS_C_NO_CONTEXT;
    }
    void release()
    {
        OM_uint32 minor = 0;
        deleteContext();
        if (server != GSS_C_NO_NAME)
            gss_release_name(&minor, &server);
        if (cred != GSS_C_NO_CREDENTIAL)
            gss_release_cred(&minor, &cred);
        server = GSS_C_NO_NAME;
        cred = GSS_C_NO_CREDENTIAL;
    }
};

namespace {

constexpr int STATE_AUTH = 1;
constexpr int STATE_LAYER = 2;
constexpr int STATE_DONE = 4;
constexpr std::size_t ERROR_TEXT_MAX = 149;

// A GSS buffer the library filled; released at scope end. Wrapped and
// unwrapped data may be secret: it is wiped first.
struct GssBuffer {
    gss_buffer_desc buf{0, nullptr};
    GssBuffer() = default;
    GssBuffer(const GssBuffer&) = delete;
    GssBuffer& operator=(const GssBuffer&) = delete;
    ~GssBuffer()
    {
        OM_uint32 minor = 0;
        if (buf.value != nullptr) {
            explicit_bzero(buf.value, buf.length);
            gss_release_buffer(&minor, &buf);
        }
    }
    const unsigned char* data() const { return static_cast<const unsigned char*>(buf.value); }
};

void wipe(std::vector<unsigned char>& v)
{
    if (!v.empty())
        explicit_bzero(v.data(), v.size());
    v.clear();
}

}  // namespace

struct GssMech {
    int state = STATE_AUTH;
    GssHandles gss;
    bool hasCcache = false;
    std::string ccacheName;
    bool hasTarget = false;
    std::string targetName;
    KerberosHooks hooks;
    bool confidential = false;
    PacketDecoder decoder{MAX_LAYER_BUFFER};
    std::vector<unsigned char> token;    // the last output token
    std::vector<unsigned char> encoded;  // the last encode's output

    ~GssMech()
    {
        wipe(token);
        wipe(encoded);
    }
};

namespace {

void setText(Connection& conn, const std::string& text)
{
    conn.errorText = text.substr(0, ERROR_TEXT_MAX);
}

// Appends every message of one status value; false when one is missing.
bool appendStatus(std::string& text, OM_uint32 status, int type)
{
    OM_uint32 context = 0;
    do {
        OM_uint32 minor = 0;
        GssBuffer message;
        const OM_uint32 major = gss_display_status(&minor, status, type, GSS_C_NO_OID, &context, &message.buf);
        if (GSS_ERROR(major))
            return false;
        text.append(static_cast<const char*>(message.buf.value), message.buf.length);
    } while (context != 0);
    return true;
}

// The error text of a GSS failure; records the minor status.
void gssapi_set_error(Connection& conn, OM_uint32 major, OM_uint32 minor)
{
    std::string text = "GSSAPI Error: ";
    if (!appendStatus(text, major, GSS_C_GSS_CODE)) {
        LX_DEBUG(detail::LDAP_DBG_ANY, false, "GSSAPI Failure (could not get major error message)\n");
        return;
    }
    text += " (";
    if (!appendStatus(text, minor, GSS_C_MECH_CODE)) {
        LX_DEBUG(detail::LDAP_DBG_ANY, false, "GSSAPI Failure (could not get minor error message)\n");
        return;
    }
    text += ")";
    LX_DEBUG(detail::LDAP_DBG_ANY, false, "%s\n", text.c_str());
    setText(conn, text);
    conn.minorStatus = minor;
}

int fail(Connection& /*conn*/, GssMech& mech, int code)
{
    mech.gss.release();
    return code;
}

int sasl_importName(Connection& conn, const std::string& name, gss_OID type, gss_name_t* out)
{
    LX_DEBUG(detail::LDAP_DBG_TRACE, false, "sasl_importName: name=%s \n", name.c_str());
    // The length counts the terminating NUL, as the library's callers did.
    gss_buffer_desc text{name.size() + 1, const_cast<char*>(name.c_str())};
    OM_uint32 minor = 0;
    const OM_uint32 major = gss_import_name(&minor, &text, type, out);
    if (GSS_ERROR(major)) {
        gssapi_set_error(conn, major, minor);
        return SASL_FAIL;
    }
    return SASL_OK;
}

// A Kerberos context and what hangs from it for the name look-ups.
struct Krb5Scope {
    krb5_context context = nullptr;
    krb5_ccache cache = nullptr;
    krb5_principal principal = nullptr;
    char* text = nullptr;
    Krb5Scope() = default;
    Krb5Scope(const Krb5Scope&) = delete;
    Krb5Scope& operator=(const Krb5Scope&) = delete;
    ~Krb5Scope()
    {
        if (context == nullptr)
            return;
        krb5_free_unparsed_name(context, text);
        krb5_free_principal(context, principal);
        if (cache != nullptr)
            krb5_cc_close(context, cache);
        krb5_free_context(context);
    }
};

int serverName(Connection& conn, GssMech& mech)
{
    std::string name;
    if (mech.hasTarget) {
        name = mech.targetName;
    } else {
        if (conn.host.empty()) {
            setText(conn, "GSSAPI Failure: no serverFQDN");
            conn.lastCode = SASL_FAIL;
            return SASL_FAIL;
        }
        Krb5Scope k;
        if (vexo::krb5ext::checkConfiguredFiles() != 0 || krb5_init_context(&k.context) != 0) {
            k.context = nullptr;
            setText(conn, "GSSAPI Failure: failed to initialize kerberos context while getting target server "
                          "principal name.");
            return SASL_FAIL;
        }
        if (vx_krb5_sname_to_principal(k.context, conn.host.c_str(), conn.service.c_str(), KRB5_NT_SRV_HST,
                                       &k.principal)
            != 0) {
            setText(conn, "GSSAPI Failure: failed to retrieve target server principal name.");
            return SASL_FAIL;
        }
        if (krb5_unparse_name(k.context, k.principal, &k.text) != 0) {
            setText(conn, "GSSAPI Failure: failed to convert target server principal name to string.");
            return SASL_FAIL;
        }
        name = k.text;
    }
    return sasl_importName(conn, name, const_cast<gss_OID>(GSS_KRB5_NT_PRINCIPAL_NAME), &mech.gss.server);
}

// Credentials for the principal of the named cache, acquired with the
// thread's GSS cache selection pointed at it and put back afterwards.
int acquireCredential(Connection& conn, GssMech& mech)
{
    LX_DEBUG(detail::LDAP_DBG_TRACE, false, "sasl_acquireCredential: ccachename=%s\n", mech.ccacheName.c_str());
    Krb5Scope k;
    krb5_error_code code = static_cast<krb5_error_code>(vexo::krb5ext::checkConfiguredFiles());
    if (code == 0)
        code = krb5_init_context(&k.context);
    if (code != 0) {
        k.context = nullptr;
        setText(conn, "GSSAPI Failure: failed to initialize kerberos context");
        conn.minorStatus = static_cast<std::uint32_t>(code);
        return SASL_FAIL;
    }
    code = krb5_cc_resolve(k.context, mech.ccacheName.c_str(), &k.cache);
    if (code == 0)
        code = vexo::checkCCacheFile(k.context, k.cache);
    if (code == 0)
        code = krb5_cc_get_principal(k.context, k.cache, &k.principal);
    if (code == 0)
        code = krb5_unparse_name(k.context, k.principal, &k.text);
    if (code != 0) {
        setText(conn, "GSSAPI Failure: " + vexo::krb5ContextErrorText(k.context, code));
        conn.minorStatus = static_cast<std::uint32_t>(code);
        return SASL_FAIL;
    }
    gss_name_t user = GSS_C_NO_NAME;
    if (sasl_importName(conn, k.text, GSS_C_NT_USER_NAME, &user) != SASL_OK)
        return SASL_FAIL;
    OM_uint32 minor = 0;
    OM_uint32 major = gss_krb5_restore_ccache_keep(&minor, mech.ccacheName.c_str());
    if (!GSS_ERROR(major)) {
        major = gss_acquire_cred(&minor, user, GSS_C_INDEFINITE, GSS_C_NO_OID_SET, GSS_C_INITIATE, &mech.gss.cred,
                                 nullptr, nullptr);
        OM_uint32 restoreMinor = 0;
        const OM_uint32 restored = gss_krb5_restore_ccache_name(&restoreMinor, nullptr);
        if (!GSS_ERROR(major) && GSS_ERROR(restored)) {
            major = restored;
            minor = restoreMinor;
        }
    }
    OM_uint32 ignored = 0;
    gss_release_name(&ignored, &user);
    if (GSS_ERROR(major)) {
        gssapi_set_error(conn, major, minor);
        return SASL_FAIL;
    }
    return SASL_OK;
}

int stepAuthenticate(Connection& conn, GssMech& mech, const unsigned char* in, unsigned inlen)
{
    if (in == nullptr)
        mech.gss.deleteContext();
    OM_uint32 requested = GSS_C_MUTUAL_FLAG | GSS_C_REPLAY_FLAG | GSS_C_SEQUENCE_FLAG;
    if (conn.props.ssfLevel != LEVEL_DISABLED) {
        LX_DEBUG(detail::LDAP_DBG_TRACE, false,
                 "gssapi_client_mech_step: Request for privacy/integrity security layer\n");
        requested |= GSS_C_CONF_FLAG | GSS_C_INTEG_FLAG;
    }
    if ((conn.props.securityFlags & SEC_PASS_CREDENTIALS) != 0)
        requested |= GSS_C_DELEG_FLAG;
    LX_DEBUG(detail::LDAP_DBG_TRACE, false, "setup_authneg\n");
    if (mech.gss.server == GSS_C_NO_NAME && serverName(conn, mech) != SASL_OK)
        return fail(conn, mech, SASL_FAIL);
    if (mech.hasCcache && mech.gss.cred == GSS_C_NO_CREDENTIAL) {
        LX_DEBUG(detail::LDAP_DBG_TRACE, false, "setup_authneg: Acquire credential from credential cache=%s\n",
                 mech.ccacheName.c_str());
        if (acquireCredential(conn, mech) != SASL_OK)
            return fail(conn, mech, SASL_FAIL);
    }
    OM_uint32 minor = 0;
    if (!mech.hooks.tgsEnctypes.empty()) {
        std::vector<krb5_enctype> types(mech.hooks.tgsEnctypes.begin(), mech.hooks.tgsEnctypes.end());
        const OM_uint32 major = gss_krb5_set_allowable_enctypes(&minor, mech.gss.cred,
                                                                static_cast<OM_uint32>(types.size()), types.data());
        if (GSS_ERROR(major)) {
            gssapi_set_error(conn, major, minor);
            return fail(conn, mech, SASL_FAIL);
        }
    }
    // Their results do not matter: without them the library's defaults serve.
    gss_init_server_locator(&minor, &mech.gss.context, GSS_C_NO_OID,
                            reinterpret_cast<krb5_dc_locator_fn>(mech.hooks.dcLocator));
    gss_init_gic_callback(&minor, &mech.gss.context, GSS_C_NO_OID, reinterpret_cast<krb5_gic_fn>(mech.hooks.gicCallback),
                          mech.hooks.gicCallbackData, reinterpret_cast<krb5_gic_copy_fn>(mech.hooks.gicDataCopy),
                          reinterpret_cast<krb5_gic_free_fn>(mech.hooks.gicDataFree));
    gss_buffer_desc input{inlen, const_cast<unsigned char*>(in)};
    GssBuffer output;
    OM_uint32 granted = 0;
    const OM_uint32 major = vx_gss_init_sec_context(
        &minor, mech.gss.cred, &mech.gss.context, mech.gss.server, GSS_C_NO_OID, requested, 0,
        GSS_C_NO_CHANNEL_BINDINGS, in != nullptr ? &input : GSS_C_NO_BUFFER, nullptr, &output.buf, &granted, nullptr,
        mech.hasCcache ? mech.ccacheName.c_str() : nullptr);
    if (GSS_ERROR(major)) {
        gssapi_set_error(conn, major, minor);
        return fail(conn, mech, SASL_FAIL);
    }
    if ((requested & GSS_C_DELEG_FLAG) != 0 && (granted & GSS_C_DELEG_FLAG) == 0)
        LX_DEBUG(detail::LDAP_DBG_ANY, false, "GSSAPI warning: no credentials were passed\n");
    wipe(mech.token);
    mech.token.assign(output.data(), output.data() + output.buf.length);
    if (major == GSS_S_COMPLETE)
        mech.state = STATE_LAYER;
    return SASL_CONTINUE;
}

int stepLayer(Connection& conn, GssMech& mech, const unsigned char* in, unsigned inlen)
{
    OM_uint32 minor = 0;
    gss_buffer_desc input{inlen, const_cast<unsigned char*>(in)};
    GssBuffer offer;
    OM_uint32 major = gss_unwrap(&minor, mech.gss.context, &input, &offer.buf, nullptr, nullptr);
    if (GSS_ERROR(major)) {
        gssapi_set_error(conn, major, minor);
        return fail(conn, mech, SASL_FAIL);
    }
    LayerOutcome outcome;
    gss_ctx_id_t context = mech.gss.context;
    const int rc = negotiateLayer(
        conn.props.ssfLevel, offer.data(), offer.buf.length, conn.props.maxBufSize,
        [context](std::uint32_t serverMax) {
            OM_uint32 limitMinor = 0;
            OM_uint32 limit = 0;
            gss_wrap_size_limit(&limitMinor, context, 1, GSS_C_QOP_DEFAULT, serverMax, &limit);
            return static_cast<std::uint32_t>(limit);
        },
        outcome);
    if (rc != SASL_OK)
        return fail(conn, mech, rc);
    conn.ssf = outcome.ssf;
    conn.hasLayer = outcome.ssf != 0;
    conn.maxOutput = outcome.maxOutput;
    mech.confidential = outcome.confidential;
    gss_buffer_desc reply{outcome.reply.size(), outcome.reply.data()};
    GssBuffer wrapped;
    major = gss_wrap(&minor, mech.gss.context, 0, GSS_C_QOP_DEFAULT, &reply, nullptr, &wrapped.buf);
    if (GSS_ERROR(major)) {
        gssapi_set_error(conn, major, minor);
        return fail(conn, mech, SASL_FAIL);
    }
    wipe(mech.token);
    mech.token.assign(wrapped.data(), wrapped.data() + wrapped.buf.length);
    mech.state = STATE_DONE;
    conn.done = true;
    mech.decoder = PacketDecoder(conn.props.maxBufSize);
    return SASL_OK;
}

int gssapi_client_mech_step(Connection& conn, const unsigned char* in, unsigned inlen)
{
    GssMech& mech = *conn.mech;
    LX_DEBUG(detail::LDAP_DBG_TRACE, false, "gssapi_client_mech_step: sasl_gssapi_state=%d, serverinlen=%u\n",
             mech.state, inlen);
    switch (mech.state) {
    case STATE_AUTH:
        return stepAuthenticate(conn, mech, in, inlen);
    case STATE_LAYER:
        return stepLayer(conn, mech, in, inlen);
    default:
        LX_DEBUG(detail::LDAP_DBG_ANY, false, "Invalid GSSAPI client step %d\n", mech.state);
        return SASL_FAIL;
    }
}

void gssapi_client_mech_new(Connection& conn)
{
    LX_DEBUG(detail::LDAP_DBG_TRACE, false, "gssapi_client_mech_new\n");
    LX_DEBUG(detail::LDAP_DBG_TRACE, false, "sasl_gss_new_context\n");
    auto mech = std::make_unique<GssMech>();
    if (const std::string* cache = conn.props.property(PROP_CRED_CACHE)) {
        mech->hasCcache = true;
        mech->ccacheName = *cache;
    }
    if (const std::string* target = conn.props.property(PROP_TARGET_NAME)) {
        mech->hasTarget = true;
        mech->targetName = *target;
    }
    mech->hooks = conn.hooks;
    conn.mech = std::move(mech);
}

}  // namespace

Connection::Connection() = default;
Connection::~Connection()
{
    if (mech)
        LX_DEBUG(detail::LDAP_DBG_TRACE, false, "gssapi_common_mech_dispose\n");
    mech.reset();
    wipe(joined);
}

int sasl_client_new(const char* service, const char* host, const char* realm, unsigned flags,
                    std::unique_ptr<Connection>* out)
{
    LX_DEBUG(detail::LDAP_DBG_TRACE, false, "sasl_client_new\n");
    if (out == nullptr || service == nullptr)
        return SASL_BADPARAM;
    auto conn = std::make_unique<Connection>();
    conn->service = service;
    if (host != nullptr)
        conn->host = host;
    if (realm != nullptr)
        conn->realm = realm;
    conn->flags = flags;
    *out = std::move(conn);
    return SASL_OK;
}

int sasl_client_start(Connection* conn, const char* mechlist, const unsigned char** out, unsigned* outlen,
                      const char** mech)
{
    if (conn == nullptr || mechlist == nullptr)
        return SASL_BADPARAM;
    LX_DEBUG(detail::LDAP_DBG_TRACE, false, "sasl_client_start: mechlist=%s\n", mechlist);
    if (!listsGssapi(mechlist)) {
        conn->lastCode = SASL_NOMECH;
        return SASL_NOMECH;
    }
    conn->mechanism = "GSSAPI";
    if (mech != nullptr)
        *mech = conn->mechanism.c_str();
    gssapi_client_mech_new(*conn);
    if (out == nullptr)
        return SASL_CONTINUE;
    const int rc = sasl_client_step(conn, nullptr, 0, out, outlen);
    if (rc < 0)
        conn->lastCode = rc;
    return rc;
}

int sasl_client_step(Connection* conn, const unsigned char* in, unsigned inlen, const unsigned char** out,
                     unsigned* outlen)
{
    if (conn == nullptr)
        return SASL_BADPARAM;
    if (in == nullptr && inlen != 0) {
        setText(*conn, "Parameter error in gssapi-util.c near line " + std::to_string(__LINE__));
        return conn->lastCode = SASL_BADPARAM;
    }
    if (conn->done) {
        LX_DEBUG(detail::LDAP_DBG_TRACE, false, "attempting client step after doneflag\n");
        return conn->lastCode = SASL_FAIL;
    }
    if (!conn->mech)
        return conn->lastCode = SASL_FAIL;
    if (out != nullptr)
        *out = nullptr;
    if (outlen != nullptr)
        *outlen = 0;
    const int rc = gssapi_client_mech_step(*conn, in, inlen);
    if (rc < 0)
        return conn->lastCode = rc;
    if (out != nullptr && !conn->mech->token.empty())
        *out = conn->mech->token.data();
    if (outlen != nullptr)
        *outlen = static_cast<unsigned>(conn->mech->token.size());
    if (rc == SASL_OK && conn->maxOutput == 0)
        conn->maxOutput = conn->props.maxBufSize;
    return rc;
}

int sasl_encodev(Connection* conn, const struct iovec* invec, unsigned numiov, const unsigned char** out,
                 unsigned* outlen)
{
    if (conn == nullptr)
        return SASL_BADPARAM;
    if (invec == nullptr || numiov == 0 || out == nullptr || outlen == nullptr) {
        setText(*conn, "Parameter error in gssapi-util.c near line " + std::to_string(__LINE__));
        return SASL_BADPARAM;
    }
    if (conn->props.maxBufSize == 0) {
        setText(*conn, "called sasl_encode[v] with application that does not support security layers");
        return SASL_TOOWEAK;
    }
    std::size_t total = 0;
    for (unsigned i = 0; i < numiov; ++i) {
        if (invec[i].iov_base == nullptr && invec[i].iov_len != 0)
            return SASL_BADPARAM;
        total += invec[i].iov_len;
    }
    if (total > conn->maxOutput)
        return SASL_BADPARAM;
    const unsigned char* in = nullptr;
    if (numiov == 1 && invec[0].iov_base != nullptr) {
        in = static_cast<const unsigned char*>(invec[0].iov_base);
    } else {
        wipe(conn->joined);
        conn->joined.reserve(total);
        for (unsigned i = 0; i < numiov; ++i) {
            const auto* part = static_cast<const unsigned char*>(invec[i].iov_base);
            if (invec[i].iov_len != 0)
                conn->joined.insert(conn->joined.end(), part, part + invec[i].iov_len);
        }
        in = conn->joined.data();
    }
    const auto inlen = static_cast<unsigned>(total);
    if (!conn->hasLayer) {
        if (in != conn->joined.data()) {
            wipe(conn->joined);
            conn->joined.assign(in, in + inlen);
        }
        *out = conn->joined.data();
        *outlen = inlen;
        return SASL_OK;
    }
    GssMech& mech = *conn->mech;
    LX_DEBUG(detail::LDAP_DBG_TRACE, false, "sasl_gss_encode: sasl_gssapi_state=%d, output=%p, privacy=%d\n",
             mech.state, static_cast<const void*>(out), mech.confidential ? 1 : 0);
    if (mech.state != STATE_DONE)
        return -6;
    OM_uint32 minor = 0;
    gss_buffer_desc input{inlen, const_cast<unsigned char*>(in)};
    GssBuffer token;
    const OM_uint32 major =
        gss_wrap(&minor, mech.gss.context, mech.confidential ? 1 : 0, GSS_C_QOP_DEFAULT, &input, nullptr, &token.buf);
    wipe(conn->joined);
    if (GSS_ERROR(major)) {
        gssapi_set_error(*conn, major, minor);
        return SASL_FAIL;
    }
    const std::uint32_t n = static_cast<std::uint32_t>(token.buf.length);
    wipe(mech.encoded);
    mech.encoded.reserve(n + 4);
    mech.encoded.insert(mech.encoded.end(), {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                                             static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
    mech.encoded.insert(mech.encoded.end(), token.data(), token.data() + n);
    *out = mech.encoded.data();
    *outlen = n + 4;
    return SASL_OK;
}

int sasl_encode(Connection* conn, const unsigned char* in, unsigned inlen, const unsigned char** out,
                unsigned* outlen)
{
    if (conn == nullptr)
        return SASL_BADPARAM;
    if (in == nullptr || inlen == 0 || out == nullptr || outlen == nullptr) {
        setText(*conn, "Parameter error in gssapi-util.c near line " + std::to_string(__LINE__));
        return SASL_BADPARAM;
    }
    const struct iovec one{const_cast<unsigned char*>(in), inlen};
    return sasl_encodev(conn, &one, 1, out, outlen);
}

int sasl_decode(Connection* conn, const unsigned char* in, unsigned inlen, const unsigned char** out,
                unsigned* outlen)
{
    if (conn == nullptr)
        return SASL_BADPARAM;
    if (in == nullptr || out == nullptr || outlen == nullptr) {
        setText(*conn, "Parameter error in gssapi-util.c near line " + std::to_string(__LINE__));
        return SASL_BADPARAM;
    }
    if (conn->props.maxBufSize == 0) {
        setText(*conn, "called sasl_decode with application that does not support security layers");
        return SASL_TOOWEAK;
    }
    if (!conn->hasLayer) {
        if (inlen > conn->props.maxBufSize) {
            setText(*conn, "input too large for default sasl_decode");
            return SASL_BUFOVER;
        }
        conn->joined.assign(in, in + inlen);
        conn->joined.push_back(0);
        *out = conn->joined.data();
        *outlen = inlen;
        return SASL_OK;
    }
    GssMech& mech = *conn->mech;
    LX_DEBUG(detail::LDAP_DBG_TRACE, false, "gssapi_decode:  sasl_gssapi_state=%d input=%p, inputlen=%u\n", mech.state,
             static_cast<const void*>(in), inlen);
    const Unwrap unwrap = [conn, &mech](const unsigned char* token, std::size_t length,
                                        std::vector<unsigned char>& output) {
        LX_DEBUG(detail::LDAP_DBG_TRACE, false, "gssapi_decode_packet: sasl_gssapi_state=%d, input=%p, inputlen=%d\n",
                 mech.state, static_cast<const void*>(token), static_cast<int>(length));
        if (mech.state != STATE_DONE) {
            setText(*conn, "GSSAPI Failure");
            return -6;
        }
        OM_uint32 minor = 0;
        gss_buffer_desc input{length, const_cast<unsigned char*>(token)};
        GssBuffer plain;
        const OM_uint32 major = gss_unwrap(&minor, mech.gss.context, &input, &plain.buf, nullptr, nullptr);
        if (GSS_ERROR(major)) {
            gssapi_set_error(*conn, major, minor);
            return SASL_FAIL;
        }
        output.insert(output.end(), plain.data(), plain.data() + plain.buf.length);
        return SASL_OK;
    };
    const unsigned char* data = nullptr;
    std::size_t length = 0;
    const int rc = mech.decoder.decode(in, inlen, unwrap, &data, &length);
    if (rc != SASL_OK)
        return rc;
    *out = length == 0 ? nullptr : data;
    *outlen = static_cast<unsigned>(length);
    return SASL_OK;
}

void sasl_dispose(std::unique_ptr<Connection>* conn)
{
    if (conn != nullptr)
        conn->reset();
}

const char* sasl_errdetail(Connection* conn)
{
    if (conn == nullptr)
        return nullptr;
    conn->errorDetail = errdetail(conn->lastCode, conn->errorText);
    return conn->errorDetail.c_str();
}

}  // namespace lx::sasl
