// Reading the product's Kerberos configuration (channel
// "base.kerberos.krb5conf").
#pragma once

#include <cstdint>

namespace vexo {

// Fills enctypes (capacity n, at least 1) from
// "agentrix.krb5.tkt.encryption.types": at most n-1 types in the list's
// order (duplicates kept, unknown names skipped with a WARN unless
// warnUnknown is false, FIPS-refused ones skipped with DEBUG when fipsFilter),
// then 0. Returns the number stored.
int readKrb5EncListFromConf(int32_t* enctypes, int n, bool fipsFilter, bool warnUnknown = true);

}  // namespace vexo
