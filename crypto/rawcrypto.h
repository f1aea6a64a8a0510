// The Kerberos cryptography calls of this component, with the raw key
// usages that Windows protocols need. Stock MIT Kerberos treats key usage
// 100 like any other (RC4 with confounder and checksum, HMAC-MD5 with a
// derived signing key) and knows neither DES-CBC-raw nor the SHA-2 checksum
// types -200 and -202, so each call is routed:
//
//   encrypt/decrypt type 23 with usage 100  bare RC4, OpenSSL (legacy
//                                           provider); a cipher state
//                                           carries the keystream
//   encrypt/decrypt type 4, any usage       DES-CBC, zero IV (or the
//                                           state's 8 bytes), no padding
//   encrypt/decrypt type -200, any usage   AES-128-CFB8, OpenSSL, no
//                                           confounder or checksum; the
//                                           IV is a 16-byte cipher state
//                                           (zero without one)
//   checksum -138 or 8, usage 100 or 101    plain HMAC-MD5, OpenSSL
//   checksum -200, -201, -202               HMAC-SHA256, HMAC-SHA1,
//                                           SHA-256, OpenSSL
//   anything else                           MIT Kerberos unchanged
//
// Encryption with usage 100 and any other encryption type answers
// KRB5_BAD_ENCTYPE. The arguments and results are those of the krb5_c_*
// call each function stands for; the outputs are released the same way
// (checksum contents with krb5_free_checksum_contents).
#pragma once

#include <cstddef>

#include <krb5.h>

namespace vexo {

inline constexpr krb5_keyusage KEYUSAGE_RAW = 100;
// Raw as well, for checksums; also exempts the caller from the FIPS notice.
inline constexpr krb5_keyusage KEYUSAGE_RAW_FIPS_EXEMPT = 101;

inline constexpr krb5_enctype ENCTYPE_RAW_DES_CBC = 4;
// "aes128-cfb8-raw": a 16-byte key, output as long as the input.
inline constexpr krb5_enctype ENCTYPE_RAW_AES128_CFB8 = -200;
inline constexpr size_t AES128_CFB8_KEY_SIZE = 16;
inline constexpr krb5_cksumtype CKSUMTYPE_RAW_HMAC_SHA256 = -200;
inline constexpr krb5_cksumtype CKSUMTYPE_RAW_HMAC_SHA1 = -201;
inline constexpr krb5_cksumtype CKSUMTYPE_RAW_SHA256 = -202;

// krb5_c_encrypt_length, knowing the usage.
krb5_error_code rawEncryptLength(krb5_context context, krb5_enctype enctype, krb5_keyusage usage, size_t inputLength,
                                 size_t* length);

// krb5_c_encrypt: output->ciphertext is the caller's buffer of
// rawEncryptLength bytes; its length is set to what was written.
krb5_error_code rawEncrypt(krb5_context context, const krb5_keyblock* key, krb5_keyusage usage,
                           const krb5_data* cipherState, const krb5_data* input, krb5_enc_data* output);

// krb5_c_decrypt: output is the caller's buffer, its length the room on
// entry and the plaintext's length on return.
krb5_error_code rawDecrypt(krb5_context context, const krb5_keyblock* key, krb5_keyusage usage,
                           const krb5_data* cipherState, const krb5_enc_data* input, krb5_data* output);

// krb5_c_init_state / krb5_c_free_state. A raw RC4 state keeps the
// keystream position from one call to the next; a DES state is the IV.
krb5_error_code rawInitState(krb5_context context, const krb5_keyblock* key, krb5_keyusage usage,
                             krb5_data* newState);
krb5_error_code rawFreeState(krb5_context context, const krb5_keyblock* key, krb5_data* state);

// krb5_c_make_checksum. key may be null for the unkeyed types.
krb5_error_code rawMakeChecksum(krb5_context context, krb5_cksumtype cksumtype, const krb5_keyblock* key,
                                krb5_keyusage usage, const krb5_data* input, krb5_checksum* cksum);

}  // namespace vexo
