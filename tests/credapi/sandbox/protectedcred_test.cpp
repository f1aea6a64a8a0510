// The sealed credential file against keytabs made with MIT's ktutil: round
// trip, the file as left on disk, resealing after a key change, the
// encryption-type choice, and the refusals and failures of load and save.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <fstream>
#include <string>

#include "credapi/protectedcred.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"
#include "tests/credapi/support/credapi_test_util.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/sandbox.h"

namespace vexo::test {
namespace {

namespace fs = std::filesystem;

// Drives ProtectedCredential through setCred, save, load, getSecret, reseal and cleanup in a
// sandbox whose keytab is written on the spot with ktutil, and compares the object, the file on
// disk and the log records with fixed values. A key has to be in the keytab before setCred, since
// sealing takes its kvno and encryption type from there. Stored data is written with one object
// and read back with another, so the values must travel through the file. Where a failure is
// caught its text is compared exactly, so rewording a message breaks these tests.
const char* const kCredPath = "/var/tolvenor/httpproxy.cred";
const char* const kSecret = "Pr0xy-S3cret-Value";

// Adds keys of one kvno for the given types (ktutil names) to a keytab.
void addKeys(const std::string& keytab, int kvno, const std::vector<std::string>& types,
             const std::string& password = "Machine-Pw-1")
{
    std::string script;
    // ktutil starts with an empty key list, so the existing entries are read in first; without
    // this, adding kvno 4 would lose kvno 3.
    if (fs::exists(keytab))
        script += "rkt " + keytab + "\n";
    for (const std::string& type : types) {
        // With -password ktutil asks for the password on the next input line, so it has to follow
        // its addent directly, once per type.
        script += "addent -password -p host/client@EXAMPLE.TEST -k " + std::to_string(kvno) + " -e " + type + "\n" +
                  password + "\n";
    }
    // wkt appends to a keytab that already exists, which would double the entries just read with
    // rkt. Writing to a new name and renaming it over the old one avoids that.
    script += "wkt " + keytab + ".new\nquit\n";
    {
        // The unnamed stream is closed at the end of this statement, so the whole script is on
        // disk before ktutil reads it.
        std::ofstream("/tmp/ktutil.in") << script;
    }
    int status = 0;
    const std::string out = shell("/usr/bin/ktutil < /tmp/ktutil.in", &status, true);
    ASSERT_EQ(status, 0) << out;
    // This overload of rename throws when the source is missing, so a ktutil run that ends with
    // status 0 but writes no keytab still stops the test.
    fs::rename(keytab + ".new", keytab);
}

SecretString secretOf(const std::string& text) { return SecretString(text.begin(), text.end()); }

// Despite the name this prepares just the credential directory. The keytab comes from addKeys
// inside run, which lets a test choose the kvno and types, or begin with no key.
Sandbox withKeytab()
{
    Sandbox box;
    box.seedDir("/var/tolvenor", 0755);
    return box;
}

TEST(ProtectedCredential, RoundTripAndTheFileLeftBehind)
{
    withKeytab().run([] {
        // Both types share kvno 3, so the 18 expected below (aes256-cts-hmac-sha1-96; aes128 would
        // be 17) shows a choice by strength and not by kvno.
        addKeys("/etc/krb5.keytab", 3, {"aes256-cts-hmac-sha1-96", "aes128-cts-hmac-sha1-96"});
        RecordCapture capture("credapi.protectedcred", Logger::TRACE);
        {
            ProtectedCredential credential("httpproxy");
            // The path is made from the name given to the constructor: "httpproxy" becomes
            // /var/tolvenor/httpproxy.cred.
            EXPECT_EQ(credential.path, kCredPath);
            credential.setCred("proxyuser", secretOf(kSecret));
            EXPECT_EQ(credential.getKvno(), 3U);
            EXPECT_EQ(credential.getEnctype(), 18);
            credential.save();
        }
        EXPECT_EQ(RecordCapture::count("The username: proxyuser, kvno: 3, etype: 18"), 1U);
        ProtectedCredential again("httpproxy");
        again.load(true);
        EXPECT_EQ(again.getUsername(), "proxyuser");
        EXPECT_EQ(again.getKvno(), 3U);
        EXPECT_EQ(again.getEnctype(), 18);
        // The output string starts with other text, so the comparison below also shows that
        // getSecret replaces the content and does not append to it.
        SecretString secret = secretOf("previous");
        ASSERT_TRUE(again.getSecret(secret));
        EXPECT_EQ(std::string(secret.begin(), secret.end()), kSecret);

        struct stat st {};
        ASSERT_EQ(stat(kCredPath, &st), 0);
        // The mask 07777 keeps the set-id and sticky bits in the comparison, so the mode must be
        // exactly 0600. The directory is 0755, which leaves the file's own mode to keep other
        // users from reading it.
        EXPECT_EQ(st.st_mode & 07777, 0600U);
        EXPECT_EQ(st.st_uid, 0U);
        EXPECT_EQ(st.st_gid, 0U);
        const std::string bytes = readWhole(kCredPath);
        EXPECT_EQ(bytes.find(kSecret), std::string::npos) << "the secret is sealed";
        // The username is stored in the clear beside the sealed bytes; the secret is the part that
        // must not be found.
        EXPECT_NE(bytes.find("proxyuser"), std::string::npos);
        const std::string parsed = shell(std::string("/usr/bin/openssl asn1parse -inform DER -in ") + kCredPath);
        std::size_t at = 0;
        // The search position moves past each match, so the kinds must appear in this order and
        // the two INTEGER entries need two separate matches.
        for (const char* kind : {"SEQUENCE", "OCTET STRING", "INTEGER", "INTEGER", "OCTET STRING"}) {
            at = parsed.find(kind, at);
            ASSERT_NE(at, std::string::npos) << kind << " in\n" << parsed;
            at += std::strlen(kind);
        }
        // asn1parse prints integers in hexadecimal: kvno 3 appears as 03 and encryption type 18 as
        // 12.
        EXPECT_NE(parsed.find(":03\n"), std::string::npos) << parsed;
        EXPECT_NE(parsed.find(":12\n"), std::string::npos) << parsed;
        // Nothing but the credential in its directory.
        EXPECT_EQ(std::distance(fs::directory_iterator("/var/tolvenor"), fs::directory_iterator()), 1);
    });
}

TEST(ProtectedCredential, ResealAfterNewKeys)
{
    withKeytab().run([] {
        addKeys("/etc/krb5.keytab", 3, {"aes256-cts-hmac-sha1-96"});
        ProtectedCredential credential("httpproxy");
        credential.setCred("proxyuser", secretOf(kSecret));
        credential.save();
        // addKeys keeps the kvno 3 entry next to the new one. reseal depends on that, because it
        // has to open the old seal before it can make a new one.
        addKeys("/etc/krb5.keytab", 4, {"aes256-cts-hmac-sha1-96"}, "Machine-Pw-2");
        // As the agent does after a password change.
        ProtectedCredential agent("httpproxy");
        agent.load(true);
        // Loading keeps the kvno recorded in the file even though a newer key exists; moving to
        // kvno 4 is left to reseal, and save then has to write the result.
        EXPECT_EQ(agent.getKvno(), 3U);
        agent.reseal();
        EXPECT_EQ(agent.getKvno(), 4U);
        agent.save();
        ProtectedCredential reread("httpproxy");
        reread.load(false);
        EXPECT_EQ(reread.getKvno(), 4U);
        EXPECT_EQ(reread.getUsername(), "proxyuser");
        SecretString secret;
        ASSERT_TRUE(reread.getSecret(secret));
        EXPECT_EQ(std::string(secret.begin(), secret.end()), kSecret);
        // With false, load refuses to replace data the object already holds. The refusal leaves
        // that data in place, so the same call can be repeated below to look at the text and code.
        EXPECT_THROW(reread.load(false), AlreadyException);
        try {
            reread.load(false);
        } catch (const AlreadyException& error) {
            EXPECT_STREQ(error.what(), "The credential data is already loaded");
            EXPECT_EQ(error.rc(), 0);
        }
        // With true, the same loaded object may be read again from the file.
        EXPECT_NO_THROW(reread.load(true));
    });
}

TEST(ProtectedCredential, Rc4OnlyKeytab)
{
    withKeytab().run([] {
        addKeys("/etc/krb5.keytab", 7, {"arcfour-hmac"});
        RecordCapture capture("credapi.protectedcred", Logger::DEBUG);
        ProtectedCredential credential("httpproxy");
        credential.setCred("proxyuser", secretOf(kSecret));
        // 23 is arcfour-hmac. It is reached after both AES types were looked up and missed, and
        // each miss leaves one record, as counted below.
        EXPECT_EQ(credential.getEnctype(), 23);
        EXPECT_EQ(RecordCapture::count("No AES256_CTS_HMAC_SHA1_96 encryption"), 1U);
        EXPECT_EQ(RecordCapture::count("No key found for encType aes256-cts"), 1U);
        EXPECT_EQ(RecordCapture::count("No key found for encType aes128-cts"), 1U);
        SecretString secret;
        ASSERT_TRUE(credential.getSecret(secret));
        EXPECT_EQ(std::string(secret.begin(), secret.end()), kSecret);
        // A permitted list without a matching key.
        Props().put("agentrix.krb5.permitted.encryption.types", "aes128-cts des-cbc-md5");
        try {
            // The keytab holds an RC4 key and the permitted list now names AES128 and DES, so no
            // entry can be used, and setCred must fail instead of falling back to RC4.
            credential.setCred("proxyuser", secretOf(kSecret));
            ADD_FAILURE() << "sealed";
        } catch (const CredApiException& error) {
            EXPECT_STREQ(error.what(), "No key found for any krb5 permitted encType");
            EXPECT_EQ(error.rc(), 7);
        }
        // The DES name is the one to count, because the first setCred has already logged a miss
        // for aes128-cts.
        EXPECT_EQ(RecordCapture::count("No key found for encType des-cbc-md5"), 1U);
        // The first setCred had succeeded, so false here means that the failed call also dropped
        // the older sealed data.
        EXPECT_FALSE(credential.getSecret(secret)) << "a failed setCred leaves nothing loaded";
    });
}

TEST(ProtectedCredential, ConfiguredKeytabIsTheOneUsed)
{
    withKeytab().run([] {
        // The property is set before the object is made, and this test writes no key to
        // /etc/krb5.keytab, so kvno 5 can come from the configured file alone.
        Props().put("agentrix.krb5.keytab", "/etc/vexo/machine.keytab");
        fs::create_directories("/etc/vexo");
        addKeys("/etc/vexo/machine.keytab", 5, {"aes256-cts-hmac-sha1-96"});
        ProtectedCredential credential("httpproxy");
        credential.setCred("proxyuser", secretOf(kSecret));
        EXPECT_EQ(credential.getKvno(), 5U);
        credential.save();
        // Keys of kvno 5 gone: the text names the keytab used.
        fs::remove("/etc/vexo/machine.keytab");
        // The old keytab had to be removed first: addKeys reads an existing file back in, which
        // would have kept kvno 5 beside 6.
        addKeys("/etc/vexo/machine.keytab", 6, {"aes256-cts-hmac-sha1-96"});
        ProtectedCredential reread("httpproxy");
        // load succeeds without a matching key, as it reads the file but does not unseal. The
        // missing key shows up in getSecret.
        reread.load(true);
        SecretString secret;
        try {
            reread.getSecret(secret);
            ADD_FAILURE() << "unsealed";
        } catch (const CredApiException& error) {
            EXPECT_STREQ(error.what(), "No any key found for current kvno(5) in /etc/vexo/machine.keytab");
            EXPECT_EQ(error.rc(), 7);
        }
        // Having a key of kvno 6 does not help reseal while the bytes sealed under kvno 5 cannot
        // be opened.
        EXPECT_THROW(reread.reseal(), CredApiException);
    });
}

// One way to spoil a credential file. make prepares the file called name + ".cred", reason is the
// text expected after the path, and code is expected from both rc() and reason().
struct RefusalCase {
    const char* name;
    std::function<void()> make;
    const char* reason;
    int code;
};

TEST(ProtectedCredential, RefusedFiles)
{
    withKeytab().run([] {
        addKeys("/etc/krb5.keytab", 3, {"aes256-cts-hmac-sha1-96"});
        ProtectedCredential good("good");
        good.setCred("proxyuser", secretOf(kSecret));
        good.save();
        const RefusalCase cases[] = {
            {"user", [] { fs::copy_file("/var/tolvenor/good.cred", "/var/tolvenor/user.cred");
                          // The copy is a valid credential, so ownership is the one thing left to
                          // refuse. An ASSERT in this lambda returns from the lambda and not from
                          // the test.
                          ASSERT_EQ(chown("/var/tolvenor/user.cred", 1000, 1000), 0); },
             " is not root owned.", 2},
            {"link", [] { fs::create_symlink("/var/tolvenor/good.cred", "/var/tolvenor/link.cred"); },
             " is a symlink.", 5},
            {"open", [] { fs::copy_file("/var/tolvenor/good.cred", "/var/tolvenor/open.cred");
                          ASSERT_EQ(chmod("/var/tolvenor/open.cred", 0666), 0); },
             " is world writable.", 3},
            {"absent", [] {}, " does not exist.", 1},
        };
        for (const RefusalCase& c : cases) {
            SCOPED_TRACE(c.name);
            c.make();
            // The case name becomes the file name, so it must match the path used in make: "user"
            // leads to the message "/var/tolvenor/user.cred is not root owned."
            ProtectedCredential credential(c.name);
            try {
                credential.load(true);
                ADD_FAILURE() << "loaded";
            } catch (const FileSecurityException& error) {
                EXPECT_EQ(error.what(), credential.path + c.reason);
                EXPECT_EQ(error.rc(), c.code);
                EXPECT_EQ(error.reason(), c.code);
                EXPECT_EQ(error.path(), credential.path);
            }
            EXPECT_FALSE(credential.isLoaded());
        }
    });
}

TEST(ProtectedCredential, BadFilesAndFailedSave)
{
    withKeytab().run([] {
        // Saved with an empty sealed buffer: three members only.
        ProtectedCredential empty("empty");
        // save does not require a loaded credential. It writes a file that parses as one element,
        // and the later load fails on its members.
        empty.save();
        try {
            ProtectedCredential reread("empty");
            reread.load(true);
            ADD_FAILURE() << "loaded";
        } catch (const CredApiException& error) {
            EXPECT_STREQ(error.what(), "Failed to call ber_scanf");
            EXPECT_EQ(error.rc(), 2);
        }
        // An element that claims a mebibyte.
        {
            // The length 5 is passed because the bytes include nulls; as a plain C string the text
            // would end after three bytes.
            std::string big("\x30\x83\x10\x00\x00", 5);
            // The body is really there, 1 << 20 = 1048576 bytes, so the refusal is not caused by
            // missing data.
            big.append(1 << 20, 'A');
            std::ofstream("/var/tolvenor/big.cred", std::ios::binary) << big;
            chmod("/var/tolvenor/big.cred", 0600);
        }
        try {
            ProtectedCredential big("big");
            big.load(true);
            ADD_FAILURE() << "loaded";
        } catch (const CredApiException& error) {
            EXPECT_STREQ(error.what(), "Failed to call ber_get_next");
            EXPECT_EQ(error.rc(), 2);
        }
        // A truncated file.
        {
            std::ofstream("/var/tolvenor/short.cred", std::ios::binary) << std::string("\x30\x10\x04\x02", 4);
        }
        ProtectedCredential truncated("short");
        EXPECT_THROW(truncated.load(true), CredApiException);

        // The rename target is a directory: it stays, no temporary file.
        addKeys("/etc/krb5.keytab", 3, {"aes256-cts-hmac-sha1-96"});
        // A file cannot be renamed onto a directory, not even by root, so save gets as far as its
        // last step with the temporary file already written.
        fs::create_directory("/var/tolvenor/dir.cred");
        ProtectedCredential dir("dir");
        dir.setCred("proxyuser", secretOf(kSecret));
        try {
            dir.save();
            ADD_FAILURE() << "saved";
        } catch (const IOException& error) {
            EXPECT_STREQ(error.what(), "Cannot rename file to /var/tolvenor/dir.cred");
        }
        EXPECT_TRUE(fs::is_directory("/var/tolvenor/dir.cred"));
        // The trailing dot in the search text matters: it matches a temporary name such as
        // dir.cred.XXXXXX but not the directory dir.cred itself.
        for (const auto& entry : fs::directory_iterator("/var/tolvenor"))
            EXPECT_EQ(entry.path().string().find("dir.cred."), std::string::npos) << entry.path();
        EXPECT_TRUE(dir.isLoaded()) << "the in-memory credential stays";

        // No directory at all: the temporary file cannot be made.
        ProtectedCredential nowhere("x");
        // The path is a plain member and may be replaced after construction. The temporary name is
        // built from it, so it lies in the same directory as the target.
        nowhere.path = "/var/missing/x.cred";
        try {
            nowhere.save();
            ADD_FAILURE() << "saved";
        } catch (const IOException& error) {
            EXPECT_STREQ(error.what(), "Failed to create temp credential file /var/missing/x.cred.XXXXXX");
            EXPECT_EQ(error.rc(), -1);
        }
    });
}

TEST(ProtectedCredential, NothingLoaded)
{
    withKeytab().run([] {
        RecordCapture capture("credapi.protectedcred", Logger::DEBUG);
        ProtectedCredential credential("httpproxy");
        // When getSecret returns false it must leave the caller's string alone, which the value
        // "kept" makes visible.
        SecretString secret = secretOf("kept");
        EXPECT_FALSE(credential.getSecret(secret));
        EXPECT_EQ(std::string(secret.begin(), secret.end()), "kept");
        EXPECT_NO_THROW(credential.reseal());
        EXPECT_EQ(RecordCapture::count("Credential data is not available"), 1U);
        // The count covers getSecret and reseal together; neither of them throws when nothing is
        // loaded.
        EXPECT_EQ(RecordCapture::count("in-memory credential does not exist."), 2U);
        EXPECT_NO_THROW(credential.cleanup());
        EXPECT_EQ(RecordCapture::count("Failed to access the credential file /var/tolvenor/httpproxy.cred"), 1U);
        // cleanup removes the file and forgets the sealed bytes.
        addKeys("/etc/krb5.keytab", 3, {"aes256-cts-hmac-sha1-96"});
        credential.setCred("proxyuser", secretOf(kSecret));
        credential.save();
        credential.cleanup();
        EXPECT_FALSE(fs::exists(kCredPath));
        EXPECT_FALSE(credential.isLoaded());
        EXPECT_EQ(credential.sealedSize(), 0U);
        // cleanup drops the sealed bytes and the file but not the username, so a username alone
        // does not mean that a credential is loaded.
        EXPECT_EQ(credential.getUsername(), "proxyuser");
    });
}

}  // namespace
}  // namespace vexo::test
