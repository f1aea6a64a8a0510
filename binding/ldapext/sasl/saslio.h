// The security-layer Sockbuf_IO: once a SASL bind has negotiated integrity
// or privacy, every byte of the connection passes the client's encode and
// decode. It sits at LBER_SBIOD_LEVEL_APPLICATION on the handle's Sockbuf
// and owns the SASL connection from then on.
#pragma once

#include "binding/ldapext/sasl/gssclient.h"

#include <memory>

typedef struct ldap LDAP;

namespace lx::sasl {

// Private Sockbuf option the layer answers with its strength (int).
inline constexpr int SB_OPT_SASL_SSF = 0x7101;

// Puts the layer on ld's connection, replacing (and disposing) an earlier
// one; the layer takes conn. 0, or -1 when ld has no connection.
int installLayer(LDAP* ld, std::unique_ptr<Connection> conn);
// Takes an earlier layer off ld's connection (disposing its connection).
void removeLayer(LDAP* ld);
// The strength of the installed layer; 0 without one.
int installedSsf(LDAP* ld);

}  // namespace lx::sasl
