// The GSS entry points: stock MIT has no slots for callbacks in its
// mechanisms, so the values wait in a record keyed by the handle's address
// and reach the mechanism's own Kerberos contexts through the thread's
// locator during the call.
#include "krb5/krb5ext/gssext.h"

#include <gssapi/gssapi_krb5.h>

#include <map>
#include <mutex>

#include "krb5/krb5ext/context_state.h"
#include "krb5/krb5ext/gic_step.h"
#include "krb5/krb5ext/locate_dispatch.h"

namespace {

struct GssRecord {
    bool hasLocator = false;
    krb5_dc_locator_fn locator = nullptr;
    bool hasGic = false;
    krb5_gic_fn gicFn = nullptr;
    void* gicData = nullptr;  // the caller's, not copied until the call
    krb5_gic_copy_fn gicCopy = nullptr;
    krb5_gic_free_fn gicFree = nullptr;
};

std::mutex& recordsMutex()
{
    static std::mutex m;
    return m;
}
std::map<gss_ctx_id_t*, GssRecord>& records()
{
    static auto* r = new std::map<gss_ctx_id_t*, GssRecord>;
    return *r;
}

gss_OID_desc spnegoOid = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};

// Whether values for this mechanism are kept (Kerberos, SPNEGO, or the
// default); GSS_S_COMPLETE without keeping for another offered mechanism.
OM_uint32 selectMechanism(OM_uint32* minor, gss_OID mech, bool* keep)
{
    *keep = false;
    if (mech == GSS_C_NO_OID || gss_oid_equal(mech, gss_mech_krb5) || gss_oid_equal(mech, gss_mech_krb5_old) ||
        gss_oid_equal(mech, gss_mech_krb5_wrong) || gss_oid_equal(mech, &spnegoOid)) {
        *keep = true;
        return GSS_S_COMPLETE;
    }
    gss_OID_set offered = GSS_C_NO_OID_SET;
    OM_uint32 major = gss_indicate_mechs(minor, &offered);
    if (GSS_ERROR(major)) {
        return major;
    }
    int present = 0;
    major = gss_test_oid_set_member(minor, mech, offered, &present);
    OM_uint32 ignored = 0;
    gss_release_oid_set(&ignored, &offered);
    if (GSS_ERROR(major)) {
        return major;
    }
    return present != 0 ? GSS_S_COMPLETE : GSS_S_BAD_MECH;
}

// The GSS call's GIC data: a copy of the caller's for the length of the call.
class GicData {
public:
    explicit GicData(const GssRecord& record) : m_free(record.gicFree)
    {
        if (record.hasGic && record.gicData != nullptr && record.gicCopy != nullptr) {
            m_code = record.gicCopy(record.gicData, &m_data);
        }
    }
    ~GicData()
    {
        if (m_data != nullptr && m_free != nullptr) {
            m_free(m_data);
        }
    }
    GicData(const GicData&) = delete;
    GicData& operator=(const GicData&) = delete;
    void* get() const { return m_data; }
    krb5_error_code code() const { return m_code; }

private:
    void* m_data = nullptr;
    krb5_gic_free_fn m_free;
    krb5_error_code m_code = 0;
};

// The thread's locator for the length of the call.
class ThreadLocator {
public:
    explicit ThreadLocator(krb5_dc_locator_fn fn) : m_previous(vexo::krb5ext::setThreadLocator(fn)) {}
    ~ThreadLocator() { vexo::krb5ext::setThreadLocator(m_previous); }
    ThreadLocator(const ThreadLocator&) = delete;
    ThreadLocator& operator=(const ThreadLocator&) = delete;

private:
    krb5_dc_locator_fn m_previous;
};

// The GIC step on the credential's cache, with a context of the layer that
// carries the same locator. 0 once a new TGT is stored.
krb5_error_code renewForGss(const GssRecord& record, void* data, const char* ccacheName)
{
    using namespace vexo::krb5ext;

    krb5_context context = nullptr;
    krb5_error_code code = vx_krb5_init_context_profile(nullptr, 0, &context);
    if (code != 0) {
        return code;
    }
    ContextRecord* state = attach(context);
    state->locator = record.hasLocator ? record.locator : nullptr;
    krb5_ccache ccache = nullptr;
    code = ccacheName != nullptr && *ccacheName != '\0' ? krb5_cc_resolve(context, ccacheName, &ccache)
                                                        : krb5_cc_default(context, &ccache);
    krb5_principal client = nullptr;
    if (code == 0) {
        code = krb5_cc_get_principal(context, ccache, &client);
    }
    if (code == 0) {
        krb5_creds tgt;
        bool removed = false;
        code = renewThroughGic(context, *state, record.gicFn, data, ccache, client, &tgt, &removed);
        if (code == 0) {
            krb5_free_cred_contents(context, &tgt);
        }
        krb5_free_principal(context, client);
    }
    if (ccache != nullptr) {
        krb5_cc_close(context, ccache);
    }
    krb5_free_context(context);
    return code;
}

// Stores into the handle's record what `set` writes, when the mechanism is
// one whose values are kept.
template <typename Set>
OM_uint32 keepFor(OM_uint32* minor_status, gss_ctx_id_t* handle, gss_OID mech, Set set)
{
    if (handle == nullptr) {
        return GSS_S_CALL_INACCESSIBLE_WRITE;
    }
    OM_uint32 ignored = 0;
    bool keep = false;
    const OM_uint32 major = selectMechanism(minor_status != nullptr ? minor_status : &ignored, mech, &keep);
    if (major != GSS_S_COMPLETE || !keep) {
        return major;
    }
    std::lock_guard<std::mutex> guard(recordsMutex());
    set(records()[handle]);
    return GSS_S_COMPLETE;
}

}  // namespace

extern "C" {

OM_uint32 gss_init_server_locator(OM_uint32* minor_status, gss_ctx_id_t* context_handle, gss_OID mech_type,
                                  krb5_dc_locator_fn locator)
{
    return keepFor(minor_status, context_handle, mech_type, [&](GssRecord& record) {
        record.hasLocator = true;
        record.locator = locator;
    });
}

OM_uint32 gss_init_gic_callback(OM_uint32* minor_status, gss_ctx_id_t* context_handle, gss_OID mech_type,
                                krb5_gic_fn fn, void* data, krb5_gic_copy_fn copy, krb5_gic_free_fn free_fn)
{
    return keepFor(minor_status, context_handle, mech_type, [&](GssRecord& record) {
        record.hasGic = true;
        record.gicFn = fn;
        record.gicData = data;
        record.gicCopy = copy;
        record.gicFree = free_fn;
    });
}

OM_uint32 vx_gss_init_sec_context(OM_uint32* minor_status, gss_cred_id_t claimant_cred_handle,
                                  gss_ctx_id_t* context_handle, gss_name_t target_name, gss_OID mech_type,
                                  OM_uint32 req_flags, OM_uint32 time_req, gss_channel_bindings_t input_chan_bindings,
                                  gss_buffer_t input_token, gss_OID* actual_mech_type, gss_buffer_t output_token,
                                  OM_uint32* ret_flags, OM_uint32* time_rec, const char* ccache_name)
{
    GssRecord record;
    {
        std::lock_guard<std::mutex> guard(recordsMutex());
        auto found = records().find(context_handle);
        if (found != records().end()) {
            record = found->second;
            records().erase(found);
        }
    }
    GicData data(record);
    ThreadLocator locator(record.hasLocator ? record.locator : nullptr);
    auto call = [&] {
        return gss_init_sec_context(minor_status, claimant_cred_handle, context_handle, target_name, mech_type,
                                    req_flags, time_req, input_chan_bindings, input_token, actual_mech_type,
                                    output_token, ret_flags, time_rec);
    };
    OM_uint32 major = call();
    if (major != GSS_S_FAILURE || minor_status == nullptr ||
        static_cast<krb5_error_code>(*minor_status) != KRB5KDC_ERR_TGT_REVOKED || !record.hasGic ||
        record.gicFn == nullptr) {
        return major;
    }
    if (renewForGss(record, data.get(), ccache_name) != 0) {
        return major;
    }
    // One restart, from an empty handle.
    if (context_handle != nullptr && *context_handle != GSS_C_NO_CONTEXT) {
        OM_uint32 ignored = 0;
        gss_delete_sec_context(&ignored, context_handle, GSS_C_NO_BUFFER);
    }
    return call();
}

}  // extern "C"
