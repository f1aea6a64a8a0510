// Files handed to the Kerberos library that are no files (a FIFO, a link to
// /dev/zero, a directory) or are damaged: krb5.conf and what it includes,
// keytabs made by MIT's ktutil and cut at every length, FILE credential
// caches. Every body runs in a child with an alarm as its deadline, so a
// reader that blocks on a FIFO fails the test instead of hanging it.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "krb5/aduser.h"
#include "krb5/kerb_wrap.h"
#include "krb5/krb5_files.h"
#include "krb5/krb5cache.h"
#include "krb5/krb5ext/config_guard.h"
#include "krb5/krb5ext/krb5ext.h"
#include "krb5/krb5keytab.h"
#include "runtime/ulkexcept.h"
#include "tests/krb5/unit/keytab_fixture.h"
#include "tests/krb5/unit/krb5_test_env.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/unit/temp_dir.h"
#include "tests/support/child.h"
#include "tests/support/run_tool.h"

namespace {

using vexo::KerberosContext;

using vexo::test::Krb5Conf;
using vexo::test::RecordCapture;
using vexo::test::ScratchDir;

// A reader that blocks is killed by the alarm, which fails the child.
const unsigned HOSTILE_DEADLINE_SECONDS = 20;

void runWithDeadline(const std::function<void()>& body)
{
    vexo::test::runInChild([&] {
        ::alarm(HOSTILE_DEADLINE_SECONDS);
        body();
    });
}

std::string hostileRead(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void hostileWrite(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// What stands at the path instead of a file.
enum class NotAFile { Fifo, DevZero, Directory };

void plantNotAFile(const std::string& path, NotAFile kind)
{
    ::unlink(path.c_str());
    switch (kind) {
    case NotAFile::Fifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        break;
    case NotAFile::DevZero:
        ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
        break;
    case NotAFile::Directory:
        ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
        break;
    }
}

const NotAFile NOT_FILES[] = {NotAFile::Fifo, NotAFile::DevZero, NotAFile::Directory};

const char* kindName(NotAFile kind)
{
    return kind == NotAFile::Fifo ? "fifo" : kind == NotAFile::DevZero ? "/dev/zero" : "directory";
}

// --- krb5.conf ---------------------------------------------------------

// The code and text of a context made over KRB5_CONFIG, or 0.
long contextCode(std::string& text)
{
    try {
        KerberosContext context;
        return 0;
    } catch (const KerberosException& e) {
        text = e.what();
        return e.rc();
    }
}

TEST(HostileKrb5Conf, NamedFileThatIsNoFileFailsTheContext)
{
    for (NotAFile kind : NOT_FILES) {
        SCOPED_TRACE(kindName(kind));
        runWithDeadline([&] {
            ScratchDir dir;
            const std::string path = dir.path() + "/krb5.conf";
            plantNotAFile(path, kind);
            ::setenv("KRB5_CONFIG", path.c_str(), 1);
            RecordCapture capture("base.kerberos.wrap");
            std::string text;
            EXPECT_EQ(contextCode(text), KRB5_CONFIG_CANTOPEN);
            EXPECT_EQ(text, "init context: Can't open/find Kerberos configuration file (" + path + ": not a regular file)");
            EXPECT_EQ(RecordCapture::count("Refused Kerberos configuration file " + path + ": not a regular file"),
                      1u);
        });
    }
}

TEST(HostileKrb5Conf, IncludedFileThatIsNoFileFailsTheContext)
{
    struct Row {
        const char* what;
        std::string conf;  // $D: the scratch directory
        long code;
        const char* reason;  // "" when nothing is refused
    } rows[] = {
        {"include of a fifo", "[libdefaults]\n default_realm = X.TEST\ninclude $D/inc\n", PROF_FAIL_INCLUDE_FILE,
         ": not a regular file"},
        {"include in a long line's second fgets piece",
         "#" + std::string(2046, 'x') + "include $D/inc\n", PROF_FAIL_INCLUDE_FILE, ": not a regular file"},
        {"includedir holding a fifo", "includedir $D/d\n", PROF_FAIL_INCLUDE_FILE, ": not a regular file"},
        {"include of a file including itself", "include $D/loop\n", PROF_FAIL_INCLUDE_FILE,
         ": included within itself"},
        {"indented include is no include", "[libdefaults]\n  include $D/inc\n", KRB5_CONFIG_BADFORMAT, ""},
        {"includedir skips names it does not read", "includedir $D/skip\n", 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        runWithDeadline([&] {
            ScratchDir dir;
            const std::string d = dir.path();
            ASSERT_EQ(::mkfifo((d + "/inc").c_str(), 0644), 0);
            ASSERT_EQ(::mkdir((d + "/d").c_str(), 0755), 0);
            ASSERT_EQ(::mkfifo((d + "/d/a.conf").c_str(), 0644), 0);
            ASSERT_EQ(::mkdir((d + "/skip").c_str(), 0755), 0);
            ASSERT_EQ(::mkfifo((d + "/skip/x.swp").c_str(), 0644), 0);
            ASSERT_EQ(::mkfifo((d + "/skip/.hidden").c_str(), 0644), 0);
            hostileWrite(d + "/loop", "include " + d + "/loop\n");
            std::string conf = row.conf;
            for (auto at = conf.find("$D"); at != std::string::npos; at = conf.find("$D")) {
                conf.replace(at, 2, d);
            }
            Krb5Conf file(conf);
            RecordCapture capture("base.kerberos.wrap");
            std::string text;
            EXPECT_EQ(contextCode(text), row.code) << text;
            EXPECT_EQ(RecordCapture::count("Refused Kerberos configuration file"), row.reason[0] != '\0' ? 1u : 0u);
            if (row.reason[0] != '\0') {
                // The refusal's record and the context's failure name it.
                EXPECT_EQ(RecordCapture::count(row.reason), 2u);
                EXPECT_NE(text.find(row.reason), std::string::npos) << text;
            }
        });
    }
}

TEST(HostileKrb5Conf, IncludedPathsAsTheStockReaderFindsThem)
{
    using Paths = std::vector<std::pair<std::string, bool>>;
    EXPECT_EQ(vexo::krb5ext::includedPaths("include /a\nincludedir /b \r\n include /c\n#include /d\ninclude\n"),
              (Paths{{"/a", false}, {"/b ", true}}));
    EXPECT_EQ(vexo::krb5ext::includedPaths(std::string("include /a\0/b\n", 14)), (Paths{{"/a", false}}));
    EXPECT_EQ(vexo::krb5ext::includedPaths("x\rinclude /r\n"), (Paths{{"/r", false}}));
    EXPECT_EQ(vexo::krb5ext::includedPaths("includes /a\nincludedir\t/b\n"), (Paths{{"/b", true}}));
}

TEST(HostileKrb5Conf, OrdinaryFilesStillWork)
{
    runWithDeadline([] {
        ScratchDir dir;
        hostileWrite(dir.path() + "/inc", "[realms]\n X.TEST = {\n  kdc = 127.0.0.1:9\n }\n");
        Krb5Conf conf("[libdefaults]\n default_realm = X.TEST\ninclude " + dir.path() + "/inc\n");
        KerberosContext context;
        char* realm = nullptr;
        ASSERT_EQ(krb5_get_default_realm(context.get(), &realm), 0);
        EXPECT_STREQ(realm, "X.TEST");
        krb5_free_default_realm(context.get(), realm);
    });
}

// --- keytabs -------------------------------------------------------------

// A keytab of two entries (kvno 1 and 2, one second) made by MIT's ktutil.
std::string ktutilKeytab(const std::string& dir)
{
    const std::string path = dir + "/made.keytab";
    const std::string script = "addent -password -p alice@X.TEST -k 1 -e aes256-cts-hmac-sha1-96\nsecret1\n"
                               "addent -password -p alice@X.TEST -k 2 -e aes128-cts-hmac-sha1-96\nsecret2\n"
                               "wkt " + path + "\nquit\n";
    // Fed while it answers: a ktutil gone early is a status, not a SIGPIPE.
    (void)vexo::test::runTool({"ktutil"}, script);
    return hostileRead(path);
}

// What the three readers say of a keytab file: "kvno N keys N types N" or
// the exception.
std::string readersSay(krb5_context context, const std::string& path)
{
    try {
        std::string p = path;
        const unsigned kvno = vexo::lastKvnoKrb5Keytab(context, p, "");
        vexo::KeytabKeys keys;
        vexo::GetLatestKeytabKeys(context, path, keys);
        std::vector<int> types;
        vexo::GetEncTypesInKeytab(context, path, kvno, "alice@X.TEST", types);
        return "kvno " + std::to_string(kvno) + " keys " + std::to_string(keys.size()) + " types " +
               std::to_string(types.size());
    } catch (const KerberosException& e) {
        return std::string("KerberosException ") + std::to_string(e.rc()) + " " + e.what();
    }
}

const std::string DAMAGED = "KerberosException " + std::to_string(KRB5_KT_FORMAT) + " Scanning keytab: Bad format in keytab";

TEST(HostileKeytab, KtutilKeytabCutAtEveryLength)
{
    runWithDeadline([] {
        ScratchDir dir;
        Krb5Conf conf("[libdefaults]\n default_realm = X.TEST\n");
        const std::string whole = ktutilKeytab(dir.path());
        ASSERT_GT(whole.size(), 8u) << "ktutil made no keytab";
        // Where its entries end, from its size fields.
        std::vector<size_t> ends;
        for (size_t at = 2; at + 4 <= whole.size();) {
            const auto* b = reinterpret_cast<const unsigned char*>(whole.data() + at);
            at += 4 + ((size_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3]);
            ends.push_back(at);
        }
        ASSERT_EQ(ends.size(), 2u);
        ASSERT_EQ(ends.back(), whole.size());
        KerberosContext context;
        const std::string path = dir.path() + "/cut.keytab";
        for (size_t length = 2; length <= whole.size(); ++length) {
            hostileWrite(path, whole.substr(0, length));
            std::string expected = DAMAGED;
            if (length == 2) {
                expected = "kvno 0 keys 0 types 0";  // a keytab without entries
            } else if (length == ends[0]) {
                expected = "kvno 1 keys 1 types 1";
            } else if (length == ends[1]) {
                expected = "kvno 2 keys 1 types 1";
            }
            RecordCapture capture("base.kerberos.keytab");
            EXPECT_EQ(readersSay(context.get(), path), expected) << "cut at " << length;
            if (expected == DAMAGED) {
                const size_t offset = length < ends[0] ? 2 : ends[0];
                EXPECT_GE(RecordCapture::count("Keytab " + path + " is damaged: no entry can be read at offset " +
                                               std::to_string(offset)),
                          1u)
                    << "cut at " << length;
            }
        }
    });
}

TEST(HostileKeytab, GarbageAfterTheHeaderOrTheLastEntry)
{
    runWithDeadline([] {
        ScratchDir dir;
        Krb5Conf conf("[libdefaults]\n default_realm = X.TEST\n");
        const std::string whole = ktutilKeytab(dir.path());
        ASSERT_FALSE(whole.empty());
        KerberosContext context;
        const std::string path = dir.path() + "/bad.keytab";
        struct Row {
            const char* what;
            std::string bytes;
            std::string expected;
        } rows[] = {
            {"header then garbage", std::string("\x05\x02", 2) + "garbage bytes that are no entry", DAMAGED},
            {"entries then garbage", whole + "xyz", DAMAGED},
            {"entries then an end mark and zeros", whole + std::string(12, '\0'), "kvno 2 keys 1 types 1"},
            {"entries then an end mark and more", whole + std::string(4, '\0') + "x", DAMAGED},
            {"a deleted record that runs past the end", std::string("\x05\x02\xff\xff\xff\x00", 6), DAMAGED},
            {"a deleted record, then the entries", std::string("\x05\x02\xff\xff\xff\xfc", 6) + "four" +
                                                       whole.substr(2),
             "kvno 2 keys 1 types 1"},
        };
        for (const Row& row : rows) {
            hostileWrite(path, row.bytes);
            EXPECT_EQ(readersSay(context.get(), path), row.expected) << row.what;
        }
    });
}

TEST(HostileKeytab, KeytabThatIsNoFileIsRefusedBeforeTheLibraryOpensIt)
{
    for (NotAFile kind : NOT_FILES) {
        SCOPED_TRACE(kindName(kind));
        runWithDeadline([&] {
            ScratchDir dir;
            Krb5Conf conf("[libdefaults]\n default_realm = X.TEST\n");
            const std::string path = dir.path() + "/krb5.keytab";
            plantNotAFile(path, kind);
            KerberosContext context;
            RecordCapture capture("base.kerberos.keytab");
            EXPECT_EQ(readersSay(context.get(), path),
                      "KerberosException " + std::to_string(ENOENT) + " Scanning keytab: No such file or directory");
            EXPECT_EQ(RecordCapture::count("Refused keytab file " + path + ": not a regular file"), 1u);
        });
    }
}

// Initial credentials from the keytab: refused before any request is sent.
TEST(HostileKeytab, KeytabThatIsNoFileGivesNoInitialCredentials)
{
    runWithDeadline([] {
        ScratchDir dir;
        Krb5Conf conf(vexo::test::CLOSED_KDC_CONF);
        const std::string path = dir.path() + "/krb5.keytab";
        plantNotAFile(path, NotAFile::Fifo);
        KerberosContext context;
        krb5_principal principal = nullptr;
        ASSERT_EQ(krb5_parse_name(context.get(), "host$@VEXOLAB.TEST", &principal), 0);
        krb5_creds creds{};
        try {
            vexo::getCredentialWithKeytab(context.get(), &creds, principal, path, {"aes256-cts"});
            ADD_FAILURE() << "credentials obtained";
        } catch (const KerberosException& e) {
            EXPECT_EQ(e.rc(), ENOENT) << e.what();
        }
        krb5_free_principal(context.get(), principal);
    });
}

// --- FILE credential caches ------------------------------------------------

TEST(HostileCCache, CacheThatIsNoFileIsNoCache)
{
    for (NotAFile kind : NOT_FILES) {
        SCOPED_TRACE(kindName(kind));
        runWithDeadline([&] {
            ScratchDir dir;
            Krb5Conf conf("[libdefaults]\n default_realm = X.TEST\n");
            const std::string path = dir.path() + "/krb5cc_1000";
            const std::string name = "FILE:" + path;
            plantNotAFile(path, kind);
            RecordCapture capture("base.kerberos.krb5cache");
            EXPECT_EQ(vexo::GetUPN(name), "");
            EXPECT_EQ(RecordCapture::count("krb5_cc_get_principal: No credentials cache found"), 1u);
            EXPECT_FALSE(vexo::hasValidTgt(name));
            KerberosContext context;
            EXPECT_FALSE(vexo::ccacheHasCreds(context.get(), name));
            vexo::KerberosCCache cache(context.get());
            ASSERT_EQ(krb5_cc_resolve(context.get(), name.c_str(), &cache.cache), 0);
            cache.close = true;
            try {
                vexo::KerberosCCacheCursor cursor(context.get(), cache.cache);
                ADD_FAILURE() << "the scan started";
            } catch (const KerberosException& e) {
                EXPECT_EQ(e.rc(), KRB5_FCC_NOFILE);
            }
            EXPECT_GE(RecordCapture::count("WARN  base.kerberos.krb5cache Refused credentials cache " + path +
                                           ": not a regular file"),
                      1u);
        });
    }
}

}  // namespace
