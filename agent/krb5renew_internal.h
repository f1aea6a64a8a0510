// What the renewal units share: the channel, holders that free library
// objects on every way out, and the look-ahead.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include <sys/types.h>

#include "krb5/kerb_wrap.h"
#include "krb5/krb5cacheops.h"
#include "runtime/log.h"
#include "runtime/properties.h"

namespace vexo::krb5renew {

const LoggerPtr& logger();

// KerberosException "<step>:<library text>" (cut at 511 bytes) with code.
[[noreturn]] void raise(krb5_error_code code, const char* step, const char* file, int line);

// Now plus three renewal intervals ("krb5.cache.renew.interval", hours,
// default 4).
int64_t nextPassTime();

// The configured enctype names ("agentrix.krb5.tkt.encryption.types").
ValueList ticketEncTypeNames();

// A zero-filled credentials record freed on every way out.
struct Creds {
    krb5_context context;
    krb5_creds creds{};
    explicit Creds(krb5_context ctx) : context(ctx) {}
    ~Creds() { krb5_free_cred_contents(context, &creds); }
    Creds(const Creds&) = delete;
    Creds& operator=(const Creds&) = delete;
};

struct Principal {
    krb5_context context;
    krb5_principal principal = nullptr;
    explicit Principal(krb5_context ctx) : context(ctx) {}
    ~Principal()
    {
        if (principal != nullptr)
            krb5_free_principal(context, principal);
    }
    Principal(const Principal&) = delete;
    Principal& operator=(const Principal&) = delete;
};

// A library-allocated text (krb5_cc_get_full_name, krb5_unparse_name).
struct LibraryText {
    krb5_context context;
    char* text = nullptr;
    explicit LibraryText(krb5_context ctx) : context(ctx) {}
    ~LibraryText()
    {
        if (text != nullptr)
            krb5_free_string(context, text);
    }
    LibraryText(const LibraryText&) = delete;
    LibraryText& operator=(const LibraryText&) = delete;
};

// A saved key whose contents are freed (and wiped) by the library.
struct SavedKey {
    krb5_context context;
    krb5_keyblock key{};
    explicit SavedKey(krb5_context ctx) : context(ctx) {}
    ~SavedKey() { krb5_free_keyblock_contents(context, &key); }
    SavedKey(const SavedKey&) = delete;
    SavedKey& operator=(const SavedKey&) = delete;
};

// Hands every cache of uid to visit, FILE, KCM and MEMORY in that order,
// each open with its type's operations; visit answering false ends that
// type's walk. A collection cursor that cannot be opened raises.
void forEachCacheOfUid(krb5_context context, uid_t uid,
                       const std::function<bool(Krb5CCacheOps&, KerberosCCache&)>& visit);

// Reissue lifetime for a saved key: a year, the KDC's policy shortens it.
inline constexpr krb5_deltat REISSUE_LIFETIME = 31536000;
// Cache-operation flags of the user look-ups here.
inline constexpr int USER_LOOKUP_OPS = 7;

}  // namespace vexo::krb5renew
