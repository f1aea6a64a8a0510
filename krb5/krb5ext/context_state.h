// The state this layer keeps per library context, in a side table keyed by
// the context pointer. Stock libkrb5 calls a context's trace callback with
// no trace information when the context is freed (also a clone freed with
// stock krb5_free_context) or when the callback is replaced; the layer's own
// trace hook, which carries the record as its data, then drops the record.
#pragma once

#include "krb5/krb5ext/krb5ext.h"

#include <cstdint>

namespace vexo::krb5ext {

struct ContextRecord {
    krb5_context context = nullptr;
    int32_t tgsFlag = 0;
    krb5_dc_locator_fn locator = nullptr;
    krb5_data extra{};  // nothing sets it; readers get an empty pair
    krb5_gic_fn gicFn = nullptr;
    void* gicData = nullptr;
    krb5_gic_copy_fn gicCopy = nullptr;
    krb5_gic_free_fn gicFree = nullptr;
    uint32_t ntstatus = 0;
    // The expiry times of the last password exchange's reply.
    bool expiryKnown = false;
    krb5_timestamp pwExpiry = 0;
    krb5_timestamp acctExpiry = 0;
    krb5_boolean expiryLastReq = FALSE;
    krb5_trace_callback trace = nullptr;  // the application's, fed by the hook
    void* traceData = nullptr;
    profile_t profile = nullptr;  // the context's own profile handle, or a copy
};

// The record of a context, made (with the hook installed) when the context
// has none yet. Null only for a null context. The record lives until the
// context is freed; a context is used by one thread at a time.
ContextRecord* attach(krb5_context context);
// The record when there is one; never makes one.
ContextRecord* find(krb5_context context);

// Binds the context to the profile copy stock just made on this thread
// (see layer_profile.h); nothing when the copy was not one of ours.
void bindLastProfileCopy(ContextRecord& record);

}  // namespace vexo::krb5ext
