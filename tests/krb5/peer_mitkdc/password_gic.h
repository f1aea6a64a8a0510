// A GIC callback for the peer tests: a fresh TGT from the password it is
// given (a std::string, copied and freed through the layer's functions),
// counting its calls.
#pragma once

#include <string>

#include "krb5/krb5ext/krb5ext.h"

namespace vexo::test {

inline int gicCalls = 0;

inline krb5_error_code passwordGic(krb5_context context, krb5_creds* creds, krb5_principal client, void* data, void*,
                                   void*, void*)
{
    ++gicCalls;
    return krb5_get_init_creds_password(context, creds, client, static_cast<std::string*>(data)->c_str(), nullptr,
                                        nullptr, 0, nullptr, nullptr);
}

inline krb5_error_code copyPassword(void* source, void** destination)
{
    *destination = new std::string(*static_cast<std::string*>(source));
    return 0;
}

inline void freePassword(void* data)
{
    delete static_cast<std::string*>(data);
}

}  // namespace vexo::test
