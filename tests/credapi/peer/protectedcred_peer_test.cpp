// The sealed credential with the lab's joined computer account: the client$
// keytab of the kerberos fixture as the machine keytab, sealed, resealed
// and unsealed with its AES-256 key.
#include <gtest/gtest.h>

#include <string>

#include "credapi/protectedcred.h"
#include "tests/credapi/support/credapi_test_util.h"
#include "tests/support/lab.h"
#include "tests/support/sandbox.h"

namespace vexo::test {
namespace {

TEST(ProtectedCredentialPeer, SealsWithTheClientAccountsKey)
{
    const Lab lab = Lab::fromEnvironment();
    const Lab fixture = lab.kerberosFixture();
    const std::string keytab = readWhole(fixture.clientKeytab());
    ASSERT_FALSE(keytab.empty()) << fixture.clientKeytab();
    // The keytab's own view of its newest kvno, from MIT's klist.
    const std::string listing = shell("/usr/bin/klist -k " + fixture.clientKeytab());
    Sandbox box;
    box.seed("/etc/krb5.keytab", keytab, 0600).seedDir("/var/tolvenor");
    box.run([&] {
        const std::string secret = "proxy-secret-for-" + lab.domain();
        {
            ProtectedCredential credential("httpproxy");
            credential.setCred("proxy@" + lab.realm(), SecretString(secret.begin(), secret.end()));
            EXPECT_EQ(credential.getEnctype(), 18);
            EXPECT_NE(listing.find("   " + std::to_string(credential.getKvno()) + " "), std::string::npos)
                << listing;
            credential.save();
        }
        ProtectedCredential agent("httpproxy");
        agent.load(true);
        agent.reseal();
        agent.save();
        ProtectedCredential reread("httpproxy");
        reread.load(true);
        EXPECT_EQ(reread.getEnctype(), 18);
        EXPECT_EQ(reread.getUsername(), "proxy@" + lab.realm());
        SecretString out;
        ASSERT_TRUE(reread.getSecret(out));
        EXPECT_EQ(std::string(out.begin(), out.end()), secret);
        EXPECT_EQ(readWhole("/var/tolvenor/httpproxy.cred").find(secret), std::string::npos);
    });
}

}  // namespace
}  // namespace vexo::test
