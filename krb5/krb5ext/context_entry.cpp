// The per-context entry points and the layer's context creation and copy.
#include <cerrno>
#include <mutex>
#include <string>

#include "krb5/krb5ext/context_state.h"
#include "krb5/krb5ext/krb5ext.h"
#include "krb5/krb5ext/layer_profile.h"

// Exported by stock libkrb5 (its GSS library uses it) but not declared in
// the public header: the TGS types a request of this context would use.
extern "C" krb5_error_code krb5_get_tgs_ktypes(krb5_context, krb5_const_principal, krb5_enctype**);

namespace vexo::krb5ext {

namespace {

// Stock referral requests read "default_tgs_enctypes" from the
// configuration; with the flag set they see the context's own types.
void writeTgsTypes(krb5_context context, ContextRecord& record)
{
    auto data = dataOf(record.profile);
    if (!data) {
        return;
    }
    const ProfileKey key{"libdefaults", "default_tgs_enctypes"};
    if (record.tgsFlag == 0) {
        removeOverlay(*data, key);
        return;
    }
    // Without the overlay entry the library answers the context's own list.
    removeOverlay(*data, key);
    krb5_enctype* types = nullptr;
    if (krb5_get_tgs_ktypes(context, nullptr, &types) != 0 || types == nullptr) {
        return;
    }
    std::string names;
    for (krb5_enctype* t = types; *t != 0; ++t) {
        char name[64];
        if (krb5_enctype_to_name(*t, FALSE, name, sizeof(name)) == 0) {
            names += (names.empty() ? "" : " ") + std::string(name);
        }
    }
    krb5_free_enctypes(context, types);
    if (!names.empty()) {
        setOverlay(*data, key, names);
    }
}

// The library registers its message tables when its first context is made;
// a configuration that fails before that must still read as text.
void registerErrorTables()
{
    static std::once_flag once;
    std::call_once(once, [] {
        initialize_krb5_error_table();
        initialize_prof_error_table();
    });
}

}  // namespace

extern "C" {

krb5_error_code krb5_set_dc_locator_callback(krb5_context context, krb5_dc_locator_fn fn)
{
    ContextRecord* record = attach(context);
    if (record == nullptr) {
        return EINVAL;
    }
    record->locator = fn;
    return 0;
}

krb5_error_code krb5_get_dc_locator_callback(krb5_context context, krb5_dc_locator_fn* fn)
{
    ContextRecord* record = attach(context);
    if (record == nullptr || fn == nullptr) {
        return EINVAL;
    }
    *fn = record->locator;
    return 0;
}

krb5_error_code krb5_get_extra_data(krb5_context context, krb5_data* extra)
{
    ContextRecord* record = attach(context);
    if (record == nullptr || extra == nullptr) {
        return EINVAL;
    }
    *extra = record->extra;
    return 0;
}

krb5_error_code krb5_set_gic_callback(krb5_context context, krb5_gic_fn fn, void* data, krb5_gic_copy_fn copy,
                                      krb5_gic_free_fn free_fn)
{
    ContextRecord* record = attach(context);
    if (record == nullptr) {
        return EINVAL;
    }
    if (data == nullptr) {
        if (copy != nullptr || free_fn != nullptr) {
            return EINVAL;
        }
    } else if (copy == nullptr || free_fn == nullptr) {
        return EINVAL;
    }
    if (record->gicData != nullptr) {
        if (record->gicFree == nullptr) {
            return EINVAL;
        }
        record->gicFree(record->gicData);
        record->gicData = nullptr;
    }
    record->gicFn = fn;
    record->gicCopy = copy;
    record->gicFree = free_fn;
    if (data == nullptr) {
        return 0;
    }
    void* own = nullptr;
    krb5_error_code code = copy(data, &own);
    // A failing copy leaves the functions stored and no data held.
    record->gicData = code == 0 ? own : nullptr;
    return code;
}

krb5_error_code krb5_set_context_flag(krb5_context context, int32_t flag)
{
    ContextRecord* record = attach(context);
    if (record == nullptr) {
        return EINVAL;
    }
    record->tgsFlag = flag;
    writeTgsTypes(context, *record);
    return 0;
}

uint32_t krb5_get_last_ntstatus(krb5_context context)
{
    ContextRecord* record = attach(context);
    return record != nullptr ? record->ntstatus : 0;
}

krb5_error_code krb5_get_init_creds_last_expiry(krb5_context context, krb5_timestamp* password_expiration,
                                                krb5_timestamp* account_expiration, krb5_boolean* is_last_req)
{
    ContextRecord* record = find(context);
    if (record == nullptr || !record->expiryKnown) {
        return ENOENT;
    }
    if (password_expiration != nullptr) {
        *password_expiration = record->pwExpiry;
    }
    if (account_expiration != nullptr) {
        *account_expiration = record->acctExpiry;
    }
    if (is_last_req != nullptr) {
        *is_last_req = record->expiryLastReq;
    }
    return 0;
}

void krb5_clear_last_ntstatus(krb5_context context)
{
    ContextRecord* record = attach(context);
    if (record != nullptr) {
        record->ntstatus = 0;
    }
}

krb5_error_code krb5_get_profile_handle(krb5_context context, profile_t* profile)
{
    if (context == nullptr || profile == nullptr) {
        return KRB5_RC_UNKNOWN;
    }
    ContextRecord* record = attach(context);
    if (record->profile == nullptr) {
        // A context the layer did not make: a copy of its profile is the
        // best there is (writes through it do not reach the context).
        profile_t copy = nullptr;
        krb5_error_code code = krb5_get_profile(context, &copy);
        (void)takeLastCopy();
        if (code != 0) {
            return code;
        }
        record->profile = copy;
    }
    *profile = record->profile;
    return 0;
}

krb5_error_code vx_krb5_set_trace_callback(krb5_context context, krb5_trace_callback fn, void* data)
{
    ContextRecord* record = attach(context);
    if (record == nullptr) {
        return EINVAL;
    }
    // As stock does: the callback being replaced learns it is done.
    if (record->trace != nullptr) {
        record->trace(context, nullptr, record->traceData);
    }
    record->trace = fn;
    record->traceData = data;
    return 0;
}

krb5_error_code vx_krb5_init_context_profile(profile_t profile, krb5_flags flags, krb5_context* context)
{
    if (context == nullptr) {
        return EINVAL;
    }
    *context = nullptr;
    registerErrorTables();
    profile_t own = nullptr;
    if (profile == nullptr) {
        std::vector<std::string> files;
        if ((flags & VX_KRB5_INIT_CONTEXT_EMPTY_PROFILE) == 0) {
            files = configuredFiles((flags & KRB5_INIT_CONTEXT_SECURE) != 0);
        }
        long code = makeProfile(files, &own);
        if (code != 0) {
            return static_cast<krb5_error_code>(code);
        }
        profile = own;
    }
    clearLastCopy();
    krb5_error_code code = krb5_init_context_profile(profile, flags & ~VX_KRB5_INIT_CONTEXT_EMPTY_PROFILE, context);
    releaseProfile(own);
    if (code != 0) {
        clearLastCopy();
        *context = nullptr;
        return code;
    }
    ContextRecord* record = attach(*context);
    bindLastProfileCopy(*record);
    return 0;
}

krb5_error_code vx_krb5_copy_context(krb5_context context, krb5_context* copy)
{
    if (context == nullptr || copy == nullptr) {
        return EINVAL;
    }
    *copy = nullptr;
    ContextRecord* source = attach(context);
    clearLastCopy();
    krb5_context made = nullptr;
    krb5_error_code code = krb5_copy_context(context, &made);
    if (code != 0) {
        clearLastCopy();
        return code;
    }
    // Stock dropped the trace callback, so the copy takes the hook afresh.
    ContextRecord* record = attach(made);
    bindLastProfileCopy(*record);
    code = krb5_set_gic_callback(made, source->gicFn, source->gicData, source->gicCopy, source->gicFree);
    if (code != 0) {
        krb5_free_context(made);
        return code;
    }
    record->locator = source->locator;
    record->extra = source->extra;
    record->tgsFlag = source->tgsFlag;
    record->ntstatus = 0;
    *copy = made;
    return 0;
}

}  // extern "C"

}  // namespace vexo::krb5ext
