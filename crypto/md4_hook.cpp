// The keytab writer of the Kerberos component needs MD4 for the NT hash of
// the machine password; that component sits below this one, so the digest
// is handed to it when the program starts.
#include "crypto/kcrypt.h"
#include "krb5/krb5keytab.h"

namespace vexo {

namespace {

const struct Md4HookInstaller {
    Md4HookInstaller() { (void)setMd4HashFunction(&md4Hash); }
} installer;

}  // namespace

}  // namespace vexo
