// MD4 against OpenSSL's digest of the same bytes (an independent
// implementation) and against the arcfour key the Kerberos library derives
// from the password; and the digest handed to the keytab writer.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "crypto/kcrypt.h"
#include "krb5/kerb_wrap.h"
#include "krb5/krb5keytab.h"
#include "runtime/string_util.h"

namespace {

std::string run(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[256];
        size_t n = 0;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
            out.append(buf, n);
        }
        ::pclose(p);
    }
    return out;
}

// The password's UTF-16LE bytes, as iconv makes them.
std::string utf16(const std::string& password)
{
    return run("printf '%s' '" + password + "' | iconv -f UTF-8 -t UTF-16LE");
}

std::string opensslMd4Hex(const std::string& password)
{
    const std::string line = run("printf '%s' '" + password +
                                 "' | iconv -f UTF-8 -t UTF-16LE | openssl dgst -md4 -provider legacy "
                                 "-provider default -r");
    return line.substr(0, line.find(' '));
}

std::string arcfourKey(const std::string& password)
{
    vexo::KerberosContext ctx(vexo::KerberosContext::BadConfig::EmptyProfile);
    vexo::KerberosKeyblock key(ctx.get(), ENCTYPE_ARCFOUR_HMAC, password, nullptr);
    return std::string(reinterpret_cast<const char*>(key.key.contents), key.key.length);
}

TEST(Md4Hash, NtHashOfPasswords)
{
    for (const std::string& password :
         std::vector<std::string>{"", "Wr1te-Keys!", "p\xc3\xa4ssw\xc3\xb6rd", std::string(300, 'x')}) {
        SCOPED_TRACE(password);
        const std::string bytes = utf16(password);
        ASSERT_EQ(bytes.size() % 2, 0u);
        for (const int usage : {101, 0}) {
            const std::string digest = vexo::md4Hash(bytes.data(), bytes.size(), usage);
            ASSERT_EQ(digest.size(), 16u);
            EXPECT_EQ(vexo::toLower(vexo::hexEncode(digest)), opensslMd4Hex(password));
            EXPECT_EQ(digest, arcfourKey(password));
        }
    }
}

TEST(Md4Hash, HandedToTheKeytabWriterAtStart)
{
    const vexo::Md4HashFunction installed = vexo::setMd4HashFunction(nullptr);
    EXPECT_EQ(installed, &vexo::md4Hash);
    vexo::setMd4HashFunction(installed);
}

}  // namespace
