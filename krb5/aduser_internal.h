// Holders shared by the user credential units (internal to the Kerberos
// component).
#pragma once

#include "krb5/kerb_wrap.h"

namespace vexo::aduser {

// A principal's text from krb5_unparse_name, released with it.
struct UnparsedName {
    krb5_context context;
    char* name = nullptr;
    ~UnparsedName()
    {
        if (name != nullptr)
            krb5_free_unparsed_name(context, name);
    }
    const char* str() const { return name != nullptr ? name : ""; }
};

}  // namespace vexo::aduser
