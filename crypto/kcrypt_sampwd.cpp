// The SAMR password records: the encrypted user-password buffer and the
// DES verifier.
#include <cstring>

#include "crypto/kcrypt.h"
#include "crypto/kcrypt_internal.h"
#include "crypto/utf16le.h"
#include "runtime/error_util.h"
#include "runtime/random_util.h"
#include "runtime/safe_util.h"
#include "runtime/shredder.h"
#include "runtime/ulkexcept.h"

namespace vexo {

namespace {

const size_t PASSWORD_AREA = 512;

}  // namespace

SamPwd::~SamPwd() = default;

void SamPwd::check(const std::string& text)
{
    if (m_errorCode != 0) {
        throw KerberosException(m_errorCode, "Password encryption failure: " + text, __FILE__, __LINE__);
    }
}

std::string SamPwd::toText(const unsigned char* bytes, size_t length, bool hex)
{
    if (hex) {
        return bytesToHex(bytes, length, true);
    }
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

SamPwdBuffer::SamPwdBuffer(const std::string& password, const std::string& sessionKey, int kind) : SamPwd(kind)
{
    const Shredder units(utf16le(password));
    // The password ends at byte 512; a longer one would be written before
    // the buffer.
    if (units.size() > MAX_UNITS * 2) {
        throw KCryptException(__FILE__, __LINE__, "SamPwdBuffer - password longer than 256 characters",
                              static_cast<int>(KRB5_BAD_MSIZE));
    }
    const size_t fill = PASSWORD_AREA - units.size();
    try {
        Generate(m_buffer, fill);
        std::memcpy(m_buffer + fill, units.data(), units.size());
        putLE32(m_buffer + PASSWORD_AREA, static_cast<uint32_t>(units.size()));
        Arc4 cipher(sessionKey);
        cipher.crypt(m_buffer, SIZE);
    } catch (...) {
        explicit_bzero(m_buffer, SIZE);
        throw;
    }
}

SamPwdBuffer::~SamPwdBuffer() { explicit_bzero(m_buffer, SIZE); }

SamPwdVerifier::SamPwdVerifier(const unsigned char* key14, const unsigned char* data16) : SamPwd(KIND)
{
    DesEncrypt7(key14, data16, m_buffer, 8);
    DesEncrypt7(key14 + 7, data16 + 8, m_buffer + 8, 8);
}

SamPwdVerifier::~SamPwdVerifier() { explicit_bzero(m_buffer, SIZE); }

}  // namespace vexo
