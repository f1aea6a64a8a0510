// Keytab reading, the timestamp-keeping add and the temporary-copy
// protocol, over fixture keytabs written without the Kerberos library and
// read back with klist.
#include "krb5/krb5keytab.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <fstream>
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "krb5/kerb_wrap.h"
#include "krb5/krb5ext/krb5ext.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"
#include "runtime/ulkexcept.h"
#include "tests/krb5/unit/keytab_fixture.h"
#include "tests/krb5/unit/krb5_test_env.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"

namespace {

using vexo::KerberosContext;
using vexo::KerberosKeytab;
using vexo::KerberosKeytabCursor;
using vexo::KeytabKeys;
using vexo::test::FixtureEntry;
using vexo::test::Krb5Conf;
using vexo::test::RecordCapture;
using vexo::test::runInChild;

using vexo::test::CLOSED_KDC_CONF;

// Key lengths must suit the encryption type: 32 bytes for type 18 (aes256-cts), 16 bytes for types
// 17 (aes128-cts) and 23 (arcfour-hmac).
const std::string K32(32, '\x11');
const std::string K16(16, '\x22');

// One entry to add through the library.
struct LibEntry {
    krb5_context context;
    krb5_keytab_entry entry{};
    // Owns the key bytes that entry.key.contents points to, so the object has to stay alive and in
    // place while the library uses the entry.
    std::string key;
    LibEntry(krb5_context ctx, const char* principal, krb5_kvno kvno, krb5_enctype type, std::string bytes,
             krb5_timestamp ts)
        : context(ctx), key(std::move(bytes))
    {
        // A throw here skips the destructor, which is fine because a failed parse leaves no
        // principal to free.
        if (krb5_parse_name(ctx, principal, &entry.principal) != 0) {
            throw std::runtime_error("parse");
        }
        entry.vno = kvno;
        entry.timestamp = ts;
        entry.key.enctype = type;
        // Length and pointer come from the member, since the parameter has already been moved
        // from.
        entry.key.length = static_cast<unsigned int>(key.size());
        entry.key.contents = reinterpret_cast<krb5_octet*>(key.data());
    }
    // Only the principal was allocated by the library. Freeing the whole entry with the library's
    // own call would also try to free the string's buffer.
    ~LibEntry() { krb5_free_principal(context, entry.principal); }
};

TEST(KeytabAddKeepTimestamp, GivenTimestampIsWrittenAndZeroMeansNow)
{
    runInChild([] {
        Krb5Conf conf(CLOSED_KDC_CONF);
        KerberosContext ctx;
        const std::string path = conf.dir() + "/kt";
        krb5_keytab kt = nullptr;
        ASSERT_EQ(krb5_kt_resolve(ctx.get(), ("WRFILE:" + path).c_str(), &kt), 0);
        // 1700000000 is 2023-11-14 22:13:20 UTC, the time looked for in the listing below.
        LibEntry old(ctx.get(), "host/h1@VEXOLAB.TEST", 3, 18, K32, 1700000000);
        ASSERT_EQ(krb5_kt_add_entry_keep_timestamp(ctx.get(), kt, &old.entry), 0);
        EXPECT_EQ(old.entry.timestamp, 1700000000);

        // Two clock readings bracket the add. The test cannot know the exact second the library
        // picks, only that it lies between them.
        const time_t before = ::time(nullptr);
        LibEntry now(ctx.get(), "host/h1@VEXOLAB.TEST", 4, 17, K16, 0);
        ASSERT_EQ(krb5_kt_add_entry_keep_timestamp(ctx.get(), kt, &now.entry), 0);
        const time_t after = ::time(nullptr);
        // The zero is replaced in the caller's own entry as well as in the file, which lets the
        // test work out the listed time from it.
        EXPECT_GE(now.entry.timestamp, before);
        EXPECT_LE(now.entry.timestamp, after);
        krb5_kt_close(ctx.get(), kt);

        const std::string listing = vexo::test::klistListing(path);
        EXPECT_NE(listing.find("   3 11/14/23 22:13:20 host/h1@VEXOLAB.TEST (aes256-cts-hmac-sha1-96)"),
                  std::string::npos)
            << listing;
        char stamp[32];
        // krb5_timestamp is a 32-bit integer, while gmtime wants a pointer to time_t, so the value
        // is copied into the wider type first.
        const time_t written = now.entry.timestamp;
        std::strftime(stamp, sizeof stamp, "%m/%d/%y %H:%M:%S", std::gmtime(&written));
        EXPECT_NE(listing.find(std::string("   4 ") + stamp + " host/h1@VEXOLAB.TEST (aes128-cts-hmac-sha1-96)"),
                  std::string::npos)
            << listing;
    });
}

TEST(LastKvno, NewestTimestampWinsThenHighestKvno)
{
    // The timestamp decides before the version number: kvno 3 written at 2000 beats kvno 5 written
    // at 1000. Only a tie, as at 3000, goes to the higher number. An empty principal takes in
    // every entry. A given one is matched without regard to case, so kvno 9 of the other host is
    // passed over although it is newer.
    struct Case {
        const char* what;
        std::vector<FixtureEntry> entries;
        const char* principal;
        unsigned int expected;
    } cases[] = {
        {"newer kvno 3 over older kvno 5",
         {{"host/h1@VEXOLAB.TEST", 1000, 5, 18, K32}, {"host/h1@VEXOLAB.TEST", 2000, 3, 18, K32}},
         "",
         3},
        {"kvno 4 and 5 in one second",
         {{"host/h1@VEXOLAB.TEST", 3000, 5, 18, K32}, {"host/h1@VEXOLAB.TEST", 3000, 4, 17, K16}},
         "",
         5},
        {"principal in another case",
         {{"HOST/H1@vexolab.test", 3000, 7, 18, K32}, {"host/other@VEXOLAB.TEST", 4000, 9, 18, K32}},
         "host/h1@VEXOLAB.TEST",
         7},
        {"no entry of the principal", {{"host/other@VEXOLAB.TEST", 4000, 9, 18, K32}}, "host/h1@VEXOLAB.TEST", 0},
        {"empty keytab", {}, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        runInChild([&] {
            Krb5Conf conf(CLOSED_KDC_CONF);
            KerberosContext ctx;
            std::string path = conf.dir() + "/kt";
            vexo::test::writeKeytab(path, c.entries);
            EXPECT_EQ(vexo::lastKvnoKrb5Keytab(ctx.get(), path, c.principal), c.expected);
        });
    }
}

TEST(LastKvno, MissingFileGivesZeroAndLatestKeysRaise)
{
    runInChild([] {
        Krb5Conf conf(CLOSED_KDC_CONF);
        KerberosContext ctx;
        std::string path = conf.dir() + "/missing";
        // Zero is also the answer for an empty keytab or an absent principal, so a caller cannot
        // tell a missing file from those by the result.
        EXPECT_EQ(vexo::lastKvnoKrb5Keytab(ctx.get(), path, ""), 0u);
        KeytabKeys keys;
        try {
            // The same missing file is an error here, since there are no keys to hand back. The
            // exception must leave the output map empty.
            vexo::GetLatestKeytabKeys(ctx.get(), path, keys);
            ADD_FAILURE() << "no exception";
        } catch (const KerberosException& e) {
            // rfind with position 0 can match only at the start, which makes it a prefix test. The
            // rest of the message comes from the library and is left open.
            EXPECT_EQ(std::string(e.what()).rfind("Scanning keytab: ", 0), 0u) << e.what();
        }
        EXPECT_TRUE(keys.empty());
    });
}

TEST(LastKvno, EmptyPathTakesTheConfiguredKeytab)
{
    runInChild([] {
        Krb5Conf conf(CLOSED_KDC_CONF);
        KerberosContext ctx;
        const std::string configured = conf.dir() + "/machine.keytab";
        vexo::test::writeKeytab(configured, {{"host/h1@VEXOLAB.TEST", 1000, 6, 18, K32}});
        vexo::Props().put("agentrix.krb5.keytab", configured);
        // The path is passed by modifiable reference: an empty one is filled with the configured
        // keytab, so the caller learns which file was read. That is why the other tests pass a
        // non-const string too.
        std::string path;
        EXPECT_EQ(vexo::lastKvnoKrb5Keytab(ctx.get(), path, ""), 6u);
        EXPECT_EQ(path, configured);
    });
}

TEST(LastKvno, UnparsablePrincipalGivesZeroWithDebugLine)
{
    runInChild([] {
        Krb5Conf conf(CLOSED_KDC_CONF);
        KerberosContext ctx;
        std::string path = conf.dir() + "/kt";
        vexo::test::writeKeytab(path, {{"host/h1@VEXOLAB.TEST", 1000, 6, 18, K32}});
        RecordCapture capture("base.kerberos.keytab");
        // Two unescaped "@" signs make the name malformed. The result is 0 although the keytab
        // holds kvno 6, and the cause shows only in the log.
        EXPECT_EQ(vexo::lastKvnoKrb5Keytab(ctx.get(), path, "a@B@C"), 0u);
        EXPECT_EQ(RecordCapture::count(" Getting next entry: Malformed representation of principal"), 1u);
    });
}

TEST(KeytabKeys, FirstEntryOfEachTypeAtTheKvno)
{
    runInChild([] {
        Krb5Conf conf(CLOSED_KDC_CONF);
        KerberosContext ctx;
        const std::string path = conf.dir() + "/kt";
        // At kvno 3 type 18 occurs twice, under two principals. The first in file order wins, so
        // key 'b' is kept and 'c' dropped, whoever the principal is. Key 'a' falls out because its
        // kvno is 2.
        vexo::test::writeKeytab(path, {
                                          {"host/h1@VEXOLAB.TEST", 1000, 2, 18, std::string(32, 'a')},
                                          {"host/h1@VEXOLAB.TEST", 1000, 3, 18, std::string(32, 'b')},
                                          {"h1$@VEXOLAB.TEST", 1000, 3, 18, std::string(32, 'c')},
                                          {"h1$@VEXOLAB.TEST", 1000, 3, 23, std::string(16, 'd')},
                                      });
        KeytabKeys keys;
        vexo::GetKeytabKeysForKvno(ctx.get(), path, 3, keys);
        EXPECT_EQ(keys, (KeytabKeys{{18, std::string(32, 'b')}, {23, std::string(16, 'd')}}));

        // All entries share timestamp 1000, so the latest version is settled by the highest kvno,
        // 3, and the keys must equal those read for 3 directly.
        KeytabKeys latest;
        vexo::GetLatestKeytabKeys(ctx.get(), path, latest);
        EXPECT_EQ(latest, keys);
    });
}

TEST(KeytabEncTypes, TypesOfThePrincipalAtTheKvnoOnce)
{
    runInChild([] {
        Krb5Conf conf(CLOSED_KDC_CONF);
        KerberosContext ctx;
        const std::string path = conf.dir() + "/kt";
        // Type 18 appears under two spellings of one principal and must be reported once. Type 17
        // must not appear: one such entry has kvno 2, the other belongs to host/h2.
        vexo::test::writeKeytab(path, {
                                          {"host/h1@VEXOLAB.TEST", 1000, 3, 18, K32},
                                          {"HOST/H1@VEXOLAB.TEST", 1000, 3, 18, K32},
                                          {"host/h1@VEXOLAB.TEST", 1000, 3, 23, K16},
                                          {"host/h1@VEXOLAB.TEST", 1000, 2, 17, K16},
                                          {"host/h2@VEXOLAB.TEST", 1000, 3, 17, K16},
                                      });
        // Starting with 23 shows that results are appended to what the vector holds, and that a
        // type already in it is not added again: {23} becomes {23, 18}.
        std::vector<int> types{23};
        vexo::GetEncTypesInKeytab(ctx.get(), path, 3, "host/h1@vexolab.test", types);
        EXPECT_EQ(types, (std::vector<int>{23, 18}));

        RecordCapture capture("base.kerberos.keytab");
        std::vector<int> none;
        // A missing file and an empty principal are both logged and leave the vector alone. Only a
        // principal that cannot be parsed raises, as the last step shows.
        vexo::GetEncTypesInKeytab(ctx.get(), conf.dir() + "/missing", 3, "host/h1", none);
        vexo::GetEncTypesInKeytab(ctx.get(), path, 3, "", none);
        EXPECT_TRUE(none.empty());
        EXPECT_EQ(RecordCapture::count("Keytab file '" + conf.dir() + "/missing' does not exist."), 1u);
        EXPECT_EQ(RecordCapture::count("The principal name is empty."), 1u);
        try {
            vexo::GetEncTypesInKeytab(ctx.get(), path, 3, "a@B@C", none);
            ADD_FAILURE() << "no exception";
        } catch (const KerberosException& e) {
            EXPECT_EQ(std::string(e.what()).rfind("parsing principal name:Malformed", 0), 0u) << e.what();
        }
    });
}

TEST(KeytabEncTypes, NamesThroughTheLibraryTable)
{
    runInChild([] {
        RecordCapture capture("base.kerberos.keytab", vexo::Logger::WARN);
        int type = -1;
        EXPECT_TRUE(vexo::EncStrToEncType("aes256-cts", type));
        EXPECT_EQ(type, 18);
        EXPECT_TRUE(vexo::EncStrToEncType("arcfour-hmac-md5", type));
        EXPECT_EQ(type, 23);
        // Resetting to -1 matters, because type still holds 23 from the lookup before. The check
        // after the failed call then proves that an unknown name leaves the output untouched.
        type = -1;
        EXPECT_FALSE(vexo::EncStrToEncType("des3-foo", type));
        EXPECT_EQ(type, -1);
        EXPECT_EQ(RecordCapture::count("Skipping invalid enctype: des3-foo"), 1u);
    });
}

TEST(KeytabPath, NameOrConfiguredMachineKeytab)
{
    runInChild([] {
        EXPECT_EQ(vexo::GetKeytabPath("/tmp/x.keytab"), "WRFILE:/tmp/x.keytab");
        // This has to come before the property is set: the default /etc/krb5.keytab applies only
        // while nothing is configured. An explicit name, as in the line above, is used as given.
        EXPECT_EQ(vexo::GetKeytabPath(""), "WRFILE:/etc/krb5.keytab");
        vexo::Props().put("agentrix.krb5.keytab", "/srv/k.keytab");
        EXPECT_EQ(vexo::GetKeytabPath(""), "WRFILE:/srv/k.keytab");
    });
}

// The kvno 5 entry is the newest by timestamp, so a later add must carry a still later time to
// count as the latest. The distinct times and principals make a lost or restamped entry show up in
// a listing.
const std::vector<FixtureEntry> THREE = {
    {"host/h1@VEXOLAB.TEST", 1600000000, 4, 18, K32},
    {"host/h1@VEXOLAB.TEST", 1600000001, 4, 23, K16},
    {"h1$@VEXOLAB.TEST", 1700000000, 5, 17, K16},
};

TEST(KeytabTempCopy, CopyKeepsEntriesModeAndTheInodeReturnsAtCommit)
{
    runInChild([] {
        Krb5Conf conf(CLOSED_KDC_CONF);
        KerberosContext ctx;
        const std::string path = conf.dir() + "/kt";
        vexo::test::writeKeytab(path, THREE);
        // 0640 differs from the 0600 that a newly made keytab gets, so finding it on the copy
        // proves the mode was carried over.
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        const std::string listing = vexo::test::klistListing(path);
        {
            // The inner scope makes the destructor run before the final checks, so they see what
            // is left once the object is gone.
            KerberosKeytab kt(ctx.get(), "WRFILE:" + path);
            vexo::createTempFile(kt);
            ASSERT_FALSE(kt.tempPath().empty());
            // The temporary name is the keytab's own path plus a suffix, which keeps both in one
            // directory. A rename within a directory keeps the inode, and the checks below rely on
            // that.
            EXPECT_EQ(kt.tempPath().rfind(path + ".", 0), 0u);
            // The path holds a complete copy with the same mode while the
            // original inode waits under the temporary name.
            EXPECT_EQ(vexo::test::klistListing(path), listing);
            struct stat copy {}, original {};
            ASSERT_EQ(::stat(path.c_str(), &copy), 0);
            ASSERT_EQ(::stat(kt.tempPath().c_str(), &original), 0);
            EXPECT_EQ(copy.st_mode & 07777, 0640u);
            EXPECT_EQ(copy.st_uid, before.st_uid);
            EXPECT_EQ(copy.st_gid, before.st_gid);
            EXPECT_NE(copy.st_ino, before.st_ino);
            EXPECT_EQ(original.st_ino, before.st_ino);
            // After commit the temporary path is empty, and the destructor at the end of the scope
            // must not undo or repeat the switch.
            kt.commit();
            EXPECT_TRUE(kt.tempPath().empty());
        }
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        // Getting the first inode back means the original file returned to its name, not a second
        // copy with equal content.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode & 07777, 0640u);
        EXPECT_EQ(vexo::test::klistListing(path), listing);
        EXPECT_EQ(vexo::test::dirEntryCount(conf.dir()), 2u);  // krb5.conf and kt
    });
}

TEST(KeytabTempCopy, NoFileGivesAnEmptyPrivateKeytabAndCommitPutsItInPlace)
{
    runInChild([] {
        Krb5Conf conf(CLOSED_KDC_CONF);
        KerberosContext ctx;
        const std::string path = conf.dir() + "/kt";
        {
            KerberosKeytab kt(ctx.get(), "WRFILE:" + path);
            vexo::createTempFile(kt);
            struct stat st {};
            // With no keytab to copy, the mode and owner cannot be inherited: the file gets 0600
            // and the ids of the calling process.
            ASSERT_EQ(::stat(kt.tempPath().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            EXPECT_EQ(st.st_uid, ::geteuid());
            EXPECT_EQ(st.st_gid, ::getegid());
            // An empty keytab: the format's version number alone.
            EXPECT_EQ(vexo::test::fileBytes(kt.tempPath()), std::string("\x05\x02", 2));
            // Until the commit nothing exists under the real name, so a reader finds no file
            // rather than an empty keytab.
            EXPECT_NE(::access(path.c_str(), F_OK), 0);
            LibEntry e(ctx.get(), "host/h1@VEXOLAB.TEST", 2, 18, K32, 1700000000);
            // The entry goes in through the object's handle, and there is no explicit commit:
            // leaving the scope puts the file in place.
            ASSERT_EQ(krb5_kt_add_entry(ctx.get(), kt.handle(), &e.entry), 0);
        }
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The file comes into place with the private mode it was created with.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        KeytabKeys keys;
        vexo::GetKeytabKeysForKvno(ctx.get(), path, 2, keys);
        EXPECT_EQ(keys, (KeytabKeys{{18, K32}}));
    });
}

TEST(KeytabTempCopy, ExceptionInTheScopeLeavesTheKeytabByteIdentical)
{
    runInChild([] {
        Krb5Conf conf(CLOSED_KDC_CONF);
        KerberosContext ctx;
        const std::string path = conf.dir() + "/kt";
        vexo::test::writeKeytab(path, THREE);
        // Bytes are compared rather than listings, so even a reordered or padded file would fail
        // the check.
        const std::string bytes = vexo::test::fileBytes(path);
        RecordCapture capture("base.kerberos.wrap");
        try {
            // The object lives inside the try block, so the throw below destroys it during
            // unwinding. That is what separates a discard from the commit made at a normal end of
            // scope.
            KerberosKeytab kt(ctx.get(), "WRFILE:" + path);
            vexo::createTempFile(kt);
            LibEntry a(ctx.get(), "host/h1@VEXOLAB.TEST", 6, 18, K32, 0);
            LibEntry b(ctx.get(), "host/h1@VEXOLAB.TEST", 6, 17, K16, 0);
            ASSERT_EQ(krb5_kt_add_entry(ctx.get(), kt.handle(), &a.entry), 0);
            ASSERT_EQ(krb5_kt_add_entry(ctx.get(), kt.handle(), &b.entry), 0);
            // The throw comes after two successful adds, so there really are changes to drop.
            throw std::runtime_error("later step failed");
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(vexo::test::fileBytes(path), bytes);
        // Two entries are krb5.conf and the keytab itself, which shows the temporary file is gone
        // as well.
        EXPECT_EQ(vexo::test::dirEntryCount(conf.dir()), 2u);
        EXPECT_EQ(RecordCapture::count("Discarding uncommitted keytab changes in " + path + "."), 1u);
    });
}

TEST(KeytabTempCopy, NormalScopeExitCommitsTheChanges)
{
    runInChild([] {
        Krb5Conf conf(CLOSED_KDC_CONF);
        KerberosContext ctx;
        const std::string path = conf.dir() + "/kt";
        vexo::test::writeKeytab(path, THREE);
        {
            KerberosKeytab kt(ctx.get(), "WRFILE:" + path);
            vexo::createTempFile(kt);
            // 1800000000 is 2027-01-15 08:00:00 UTC, later than the newest entry's 1700000000. The
            // timestamp-keeping add preserves it, so kvno 6 becomes the latest and the listing can
            // be checked against a fixed time.
            LibEntry a(ctx.get(), "host/h1@VEXOLAB.TEST", 6, 18, K32, 1800000000);
            ASSERT_EQ(krb5_kt_add_entry_keep_timestamp(ctx.get(), kt.handle(), &a.entry), 0);
        }
        std::string p = path;
        EXPECT_EQ(vexo::lastKvnoKrb5Keytab(ctx.get(), p, ""), 6u);
        const std::string listing = vexo::test::klistListing(path);
        // The old kvno 5 entry must still show its 2023 time: committing the new key must not
        // restamp the others.
        EXPECT_NE(listing.find("   5 11/14/23 22:13:20 h1$@VEXOLAB.TEST"), std::string::npos) << listing;
        EXPECT_NE(listing.find("   6 01/15/27 08:00:00 host/h1@VEXOLAB.TEST"), std::string::npos) << listing;
        EXPECT_EQ(vexo::test::dirEntryCount(conf.dir()), 2u);
    });
}

TEST(KeytabTempCopy, IncompleteCopyChangesNothingAndRaises)
{
    runInChild([] {
        Krb5Conf conf(CLOSED_KDC_CONF);
        KerberosContext ctx;
        const std::string path = conf.dir() + "/kt";
        vexo::test::writeKeytab(path, THREE);
        const std::string bytes = vexo::test::fileBytes(path);
        // Makes sure the limit of 120 bytes set below falls inside the copy. A keytab that fits
        // would let the copy succeed and test nothing.
        ASSERT_GT(bytes.size(), 150u);
        // The copy runs out of room after its first entries, as on a full
        // file system.
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        // Lowering the hard limit as well cannot be taken back by an ordinary process, so this
        // belongs in a child.
        limit.rlim_cur = limit.rlim_max = 120;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        RecordCapture capture("base.kerberos.keytab");
        std::string message;
        try {
            KerberosKeytab kt(ctx.get(), "WRFILE:" + path);
            vexo::createTempFile(kt);
        } catch (const vexo::SystemException& e) {
            // The message is kept for checking after the try block. If nothing is thrown it stays
            // empty and the prefix check fails.
            message = e.what();
        }
        EXPECT_EQ(message.rfind("Cannot write temp ktab " + path + ".", 0), 0u) << message;
        EXPECT_EQ(vexo::test::fileBytes(path), bytes);
        // The half-written copy must be removed too, leaving krb5.conf and the untouched keytab.
        EXPECT_EQ(vexo::test::dirEntryCount(conf.dir()), 2u);
        EXPECT_EQ(RecordCapture::count("Problem copying old keytab entries: Cannot write temp ktab"), 1u);
    });
}

}  // namespace

namespace {

// Reads the keytab at path in a loop until stop appears (or a minute has
// passed), ending with the number of failed reads: with listings, every
// read is a klist listing that must hold all `lines` lines; without, every
// open must find a file (a tight loop, to hit a moment without one).
[[noreturn]] void readerLoop(const std::string& path, const std::string& stop, bool listings, size_t lines)
{
    // An exit status carries only eight bits, so the total is capped at 250 on the way out.
    // Uncapped, 256 failures would read as 0, a success.
    int failures = 0;
    // The deadline ends the reader even if the parent fails before it can create the stop file.
    const time_t deadline = ::time(nullptr) + 60;
    for (int i = 0; ::access(stop.c_str(), F_OK) != 0 && ::time(nullptr) < deadline; ++i) {
        if (listings) {
            const std::string listing = vexo::test::klistListing(path);
            // The comparison adds 1 for a listing with too few or too many lines and 0 for a full
            // one.
            failures += static_cast<size_t>(std::count(listing.begin(), listing.end(), '\n')) != lines;
            continue;
        }
        // Opening alone is much quicker than a listing, which gives this reader more chances to
        // catch an instant when the name is absent.
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) {
            ++failures;
            continue;
        }
        ::close(fd);
    }
    ::_exit(failures > 250 ? 250 : failures);
}

}  // namespace

TEST(KeytabTempCopy, ReaderAlwaysFindsACompleteKeytab)
{
    runInChild([] {
        Krb5Conf conf(CLOSED_KDC_CONF);
        KerberosContext ctx;
        const std::string path = conf.dir() + "/kt";
        const std::string stop = conf.dir() + "/stop";
        vexo::test::writeKeytab(path, THREE);
        const std::string listing = vexo::test::klistListing(path);
        const size_t lines = static_cast<size_t>(std::count(listing.begin(), listing.end(), '\n'));
        // Three entries and two further lines make 5. The readers judge every listing by this
        // number, so a wrong baseline must stop the test before they start.
        ASSERT_EQ(lines, THREE.size() + 2);
        pid_t readers[2] = {};
        for (int r = 0; r < 2; ++r) {
            readers[r] = ::fork();
            ASSERT_GE(readers[r], 0);
            if (readers[r] == 0) {
                // The reader never returns: it leaves through _exit, so the forked process neither
                // enters the cycles below nor runs the destructors of the objects it inherited.
                readerLoop(path, stop, r == 1, lines);
            }
        }
        // Each cycle replaces the file under the name twice: once when the copy moves in, once
        // when commit brings the original back. That makes 200 switches for the readers to hit.
        for (int cycle = 0; cycle < 100; ++cycle) {
            KerberosKeytab kt(ctx.get(), "WRFILE:" + path);
            vexo::createTempFile(kt);
            kt.commit();
        }
        // The temporary stream is closed at the end of this statement. The stop file has to exist
        // before the waits below, or they would last until the readers' deadline.
        std::ofstream(stop) << "stop";
        for (pid_t reader : readers) {
            int status = 0;
            ASSERT_EQ(::waitpid(reader, &status, 0), reader);
            // A reader killed by a signal has no meaningful exit status, so a normal exit is
            // required before the failure count is read.
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0) << "reads that found no complete keytab";
        }
        // Repeated cycles must not lose, double or restamp an entry.
        EXPECT_EQ(vexo::test::klistListing(path), listing);
    });
}
