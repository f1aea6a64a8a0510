// What several MIT KDC peer tests share: the lab this process runs in,
// labuser's name in the MIT realm, and credentials freed with their context.
#pragma once

#include <krb5/krb5.h>

#include "tests/support/lab.h"

namespace vexo::test {

inline const Lab& lab()
{
    static const Lab l = Lab::fromEnvironment();
    return l;
}

inline constexpr char NAME[] = "labuser@MITLAB.TEST";

struct Creds {
    krb5_context context;
    krb5_creds creds{};
    ~Creds() { krb5_free_cred_contents(context, &creds); }
};

}  // namespace vexo::test
