// Independent computations for the SMB tests: OpenSSL's own MD5, HMAC,
// CMAC, AES-128-CCM and SP 800-108 KBKDF, called directly (never through
// the code under test), so signatures, keys and transforms are checked
// against another implementation.
#pragma once

#include <string>

namespace vexo::test {

std::string opensslMd5(const std::string& data);
std::string opensslHmacSha256(const std::string& key, const std::string& data);
std::string opensslCmac(const std::string& key16, const std::string& data);
// KBKDF, counter mode, HMAC-SHA256, 16 bytes out; label and context are
// taken as given (pass their terminating NUL).
std::string opensslKbkdf(const std::string& key16, const std::string& label, const std::string& context);
// AES-128-CCM with a 16-byte tag: ciphertext followed by the tag.
std::string opensslCcmSeal(const std::string& key16, const std::string& nonce11, const std::string& aad,
                           const std::string& plain);
// false when the tag does not verify.
bool opensslCcmOpen(const std::string& key16, const std::string& nonce11, const std::string& aad,
                    const std::string& sealed, std::string& plain);

// The SMB 3.0 keys of a session key (cut or padded to 16 bytes first).
struct Smb3Keys {
    std::string signing;
    std::string clientToServer;
    std::string serverToClient;
};
Smb3Keys opensslSmb3Keys(const std::string& sessionKey);

}  // namespace vexo::test
