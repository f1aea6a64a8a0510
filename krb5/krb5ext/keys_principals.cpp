// Key allocation with the caller's memory functions, the size of
// encryption-type lists, and case-insensitive principal comparison.
#include <cerrno>
#include <cstring>

#include "krb5/krb5ext/krb5ext.h"

extern "C" {

krb5_error_code krb5_init_keyblock_with_allocator(krb5_context, krb5_enctype enctype, size_t length,
                                                  krb5_keyblock** out, krb5_keyblock_alloc_fn alloc_fn,
                                                  krb5_keyblock_release_fn release_fn)
{
    if (out == nullptr || alloc_fn == nullptr || release_fn == nullptr) {
        return EINVAL;
    }
    *out = nullptr;
    auto* key = static_cast<krb5_keyblock*>(alloc_fn(sizeof(krb5_keyblock)));
    if (key == nullptr) {
        return ENOMEM;
    }
    std::memset(key, 0, sizeof(*key));
    key->magic = KV5M_KEYBLOCK;
    key->enctype = enctype;
    key->length = static_cast<unsigned int>(length);
    if (length != 0) {
        key->contents = static_cast<krb5_octet*>(alloc_fn(length));
        if (key->contents == nullptr) {
            release_fn(key);
            return ENOMEM;
        }
    }
    *out = key;
    return 0;
}

void krb5_free_keyblock_with_deallocator(krb5_context, krb5_keyblock* keyblock, krb5_keyblock_release_fn release_fn)
{
    if (keyblock == nullptr || release_fn == nullptr) {
        return;
    }
    if (keyblock->contents != nullptr) {
        explicit_bzero(keyblock->contents, keyblock->length);
        release_fn(keyblock->contents);
        keyblock->contents = nullptr;
        keyblock->length = 0;
    }
    release_fn(keyblock);
}

int krb5_max_enctypes(void)
{
    return 16;
}

krb5_boolean vx_krb5_principal_compare(krb5_context context, krb5_const_principal a, krb5_const_principal b)
{
    return krb5_principal_compare_flags(context, a, b, KRB5_PRINCIPAL_COMPARE_CASEFOLD);
}

}  // extern "C"
