// getMachineNtHash against keytabs made with MIT's ktutil; the expected
// hash is OpenSSL's MD4 of the password's UTF-16LE form.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "msrpc/hostpwd.h"
#include "runtime/log.h"
#include "runtime/ulkexcept.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"
#include "tests/smb/support/smb_bytes.h"
#include "tests/support/child.h"
#include "tests/support/netenv.h"

extern "C" {
#include <et/com_err.h>
}
#include <krb5.h>

namespace {

using vexo::test::ScopedKey;

// One key for ktutil to derive from a password. Entries may share a version number and differ in
// encryption type.
struct KeySpec {
    int kvno;
    const char* enctype;
    const char* password;
};

// A keytab of CLIENT$@EXAMPLE.TEST with these keys.
std::string makeKeytab(const std::string& path, const std::vector<KeySpec>& keys)
{
    std::string input;
    // Each addent command prompts for its password, so the password follows on the next input
    // line. One holding a line break would be taken as further commands.
    for (const KeySpec& k : keys)
        input += "addent -password -p CLIENT$@EXAMPLE.TEST -k " + std::to_string(k.kvno) + " -e " + k.enctype +
                 "\n" + k.password + "\n";
    input += "wkt " + path + "\nquit\n";
    const auto run = vexo::test::runTool({"ktutil"}, input);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return path;
}

// Runs the shell pipeline with the password as $1, so quotes or spaces in it need no escaping; the
// second "sh" only fills $0. printf adds no newline, which would change the hash. MD4 sits in
// OpenSSL 3's legacy provider, so that is loaded by name. With -r the digest comes first, and its
// 32 hex digits are kept.
std::string md4OfPassword(const std::string& password)
{
    const auto run = vexo::test::runTool(
        {"sh", "-c", "printf %s \"$1\" | iconv -t UTF-16LE | openssl dgst -md4 -provider legacy -provider default -r",
         "sh", password},
        "", false);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return run.output.substr(0, 32);
}

// The machine is CLIENT in EXAMPLE.TEST, its keytab at `path`.
void asMachine(const std::string& path, const std::function<void()>& body)
{
    // The keys are set inside the child and last as long as `body` runs, so the machine's identity
    // does not reach the other tests.
    vexo::test::runInChild([&] {
        ScopedKey host("kset.prew2k.host", "CLIENT");
        ScopedKey domain("kset.domain", "example.test");
        ScopedKey keytab("agentrix.krb5.keytab", path);
        body();
    });
}

// An arcfour-hmac key is the MD4 of the UTF-16LE password, so the keytab alone is enough to give
// the hash. The winning version 5 stands in the middle: taking the first or the last entry would
// give another key. The last one is an AES key, which is no NT hash.
TEST(MachineNtHash, IsTheMd4OfThePasswordAndTheHighestVersionWins)
{
    vexo::test::ScratchDir dir("msrpc-keytab");
    const std::string path = makeKeytab(dir.path() + "/two.keytab", {{2, "arcfour-hmac", "older password"},
                                                                     {5, "arcfour-hmac", "newer password"},
                                                                     {3, "aes256-cts", "other password"}});
    const std::string expected = md4OfPassword("newer password");
    // Stops here if the tools gave no full digest, so that the hash is not compared with a
    // truncated value.
    ASSERT_EQ(expected.size(), 32u);
    asMachine(path, [&] {
        vexo::test::RecordCapture capture("util.hostpwd", vexo::Logger::DEBUG);
        std::string user;
        const vexo::Shredder hash = vexo::getMachineNtHash(user, true);
        EXPECT_EQ(vexo::test::toHex(hash.str()), expected);
        // The flag only shapes the account name: true gives lower case with the trailing "$",
        // false the host name as configured. The hash is the same for both.
        EXPECT_EQ(user, "client$");
        // Checked before the second call, so the count covers one lookup.
        EXPECT_EQ(vexo::test::RecordCapture::count("Using keytab WRFILE:" + path), 1u);
        const vexo::Shredder again = vexo::getMachineNtHash(user, false);
        EXPECT_EQ(user, "CLIENT");
        EXPECT_EQ(again.str(), hash.str());
    });
}

// Both entries are AES keys of one version, so the keytab opens and has entries but none of the
// right type. The call has to raise and not return an AES key.
TEST(MachineNtHash, AKeytabWithoutAnArcfourKeyGivesNoHash)
{
    vexo::test::ScratchDir dir("msrpc-keytab");
    const std::string path = makeKeytab(dir.path() + "/aes.keytab", {{4, "aes256-cts", "some password"},
                                                                     {4, "aes128-cts", "some password"}});
    asMachine(path, [&] {
        // A marker value: the check after the catch shows that a failed call leaves the caller's
        // string alone.
        std::string user = "untouched";
        try {
            vexo::getMachineNtHash(user, true);
            ADD_FAILURE() << "a hash came back";
        } catch (const KerberosException& e) {
            EXPECT_EQ(e.rc(), static_cast<int>(KRB5_KT_NOTFOUND));
            EXPECT_EQ(std::string(e.what()).rfind("getting keytab entry: ", 0), 0u) << e.what();
            // The library's own text is looked up at run time, so the test does not depend on its
            // exact wording.
            EXPECT_NE(std::string(e.what()).find(error_message(KRB5_KT_NOTFOUND)), std::string::npos) << e.what();
        }
        EXPECT_EQ(user, "untouched");
    });
}

}  // namespace
