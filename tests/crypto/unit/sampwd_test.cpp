// SAMR password records: the 516-byte buffer as openssl's RC4 reads it,
// the 256-unit limit, check and toText.
#include <gtest/gtest.h>

#include <krb5.h>

#include <string>

#include "crypto/kcrypt.h"
#include "runtime/error_util.h"
#include "runtime/ulkexcept.h"
#include "tests/crypto/unit/crypto_reference.h"

namespace {

using cryptotest::hex;
using cryptotest::unhex;

const std::string kSessionKey = unhex("8d1e2c7b9a0f3e4d5c6b7a8990a1b2c3");

// The buffer's plaintext, decrypted by openssl.
std::string openedBuffer(const vexo::SamPwdBuffer& buffer)
{
    const std::string sealed(reinterpret_cast<const char*>(buffer.data()), buffer.size());
    return cryptotest::opensslEnc("rc4", kSessionKey, sealed);
}

TEST(SamPwdBuffer, ThreeCharacterPassword)
{
    const vexo::SamPwdBuffer buffer("abc", kSessionKey, 24);
    EXPECT_EQ(buffer.kind(), 24);
    EXPECT_EQ(buffer.errorCode(), 0);
    ASSERT_EQ(buffer.size(), 516u);
    const std::string plain = openedBuffer(buffer);
    ASSERT_EQ(plain.size(), 516u);
    EXPECT_EQ(hex(plain.substr(506, 6)), hex(std::string("a\0b\0c\0", 6)));
    EXPECT_EQ(hex(plain.substr(512)), "06000000");
    // The 506 filler bytes are random: another buffer has others.
    const std::string again = openedBuffer(vexo::SamPwdBuffer("abc", kSessionKey, 24));
    EXPECT_NE(plain.substr(0, 506), again.substr(0, 506));
    EXPECT_EQ(again.substr(506), plain.substr(506));
}

TEST(SamPwdBuffer, TwoHundredFiftySixUnitsFit)
{
    // 256 characters of two UTF-8 bytes each: units count, not bytes.
    std::string password;
    for (int i = 0; i < 256; ++i) {
        password += "\xc3\xa4";
    }
    const std::string plain = openedBuffer(vexo::SamPwdBuffer(password, kSessionKey, 24));
    std::string expected;
    for (int i = 0; i < 256; ++i) {
        expected += std::string("\xe4\x00", 2);
    }
    EXPECT_EQ(hex(plain.substr(0, 512)), hex(expected));
    EXPECT_EQ(hex(plain.substr(512)), "00020000");
}

TEST(SamPwdBuffer, MoreThanTwoHundredFiftySixUnitsAreRefused)
{
    for (const size_t units : {size_t{257}, size_t{300}, size_t{4000}}) {
        SCOPED_TRACE(units);
        const vexo::KCryptException e = cryptotest::raised<vexo::KCryptException>(
            [&] { vexo::SamPwdBuffer(std::string(units, 'x'), kSessionKey, 24); });
        EXPECT_STREQ(e.what(), "SamPwdBuffer - password longer than 256 characters");
        EXPECT_EQ(e.rc(), static_cast<int>(KRB5_BAD_MSIZE));
    }
}

// A record whose encryption reported a failure.
class FailedRecord : public vexo::SamPwd {
public:
    explicit FailedRecord(int code) : SamPwd(7) { m_errorCode = code; }
};

TEST(SamPwdRecord, CheckRaisesTheStoredCode)
{
    FailedRecord ok(0);
    EXPECT_NO_THROW(ok.check("when changing the password"));
    FailedRecord failed(-1765328194);
    const KerberosException e =
        cryptotest::raised<KerberosException>([&] { failed.check("when changing the password"); });
    EXPECT_STREQ(e.what(), "Password encryption failure: when changing the password");
    EXPECT_EQ(e.rc(), -1765328194);
}

TEST(SamPwdRecord, ToText)
{
    FailedRecord record(0);
    const unsigned char bytes[] = {0x01, 0xab, 0x7f, 0x00};
    EXPECT_EQ(record.toText(bytes, 4, true), "007FAB01");
    EXPECT_EQ(record.toText(bytes, 4, false), std::string("\x01\xab\x7f\x00", 4));
}

}  // namespace
