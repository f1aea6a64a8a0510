// Defaults the Kerberos units fall back on when the configuration names
// none: the encryption types and the krb5.conf path.
#pragma once

namespace vexo {

inline constexpr char DEFAULT_ENCTYPES[] = "aes256-cts aes128-cts arcfour-hmac-md5 des-cbc-md5 des-cbc-crc";
inline constexpr char DEFAULT_KRB5_CONF[] = "/etc/krb5.conf";

}  // namespace vexo
