// Editing /etc/krb5.conf itself: what the file left behind is (content,
// mode, owner, backups), that a reader never finds it missing or half
// written, that a failed write changes nothing, that the process's
// file-creation mask is never touched, and what stands at the path when it
// is no regular file.
#include <gtest/gtest.h>
// The message-table declarations at the end of profile.h have no C linkage
// block of their own: included under one, as the krb5 layer does.
extern "C" {
#include <profile.h>
}
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "discovery/dcinfo.h"
#include "krb5/krb5cache.h"
#include "krb5/krb5conf_edit.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"
#include "tests/krb5/unit/table_dc_lookup.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/unit/file_probe.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::Props;
using vexo::test::modeOf;
using vexo::test::pathExists;
using vexo::test::RecordCapture;
using vexo::test::slurp;
using vexo::test::Sandbox;
using vexo::test::TableDcLookup;

const char KRB5_CONF[] = "/etc/krb5.conf";
const char CHANNEL[] = "base.kerberos.krb5conf";

// The joined domain example.com with its KDCs in the given order; no
// mapping file, no backups.
void prepare(TableDcLookup& table, const std::vector<std::string>& kdcs)
{
    Props().put("gp.mappers.domain_realm.file", "/etc/tolvenor/no-mapping");
    for (const std::string& kdc : kdcs) {
        table.add("example.com", vexo::SERVICE_KDC, kdc, 88);
    }
    ::unlink("/etc/krb5.conf.1");
    ::unlink("/etc/krb5.conf.2");
}

void edit()
{
    vexo::updateKrb5Conf("client.example.com", "example.com", "", {{"example.com", "S"}}, nullptr, nullptr);
}

// /etc/krb5.conf is a regular file of root's, mode 0644.
void expectRegularRootFile()
{
    struct stat info {};
    ASSERT_EQ(lstat(KRB5_CONF, &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, 0u);
}

bool parses(const std::string& path)
{
    profile_t profile = nullptr;
    const long rc = profile_init_path(path.c_str(), &profile);
    if (profile != nullptr) {
        profile_release(profile);
    }
    return rc == 0;
}

TEST(Krb5ConfEditSandbox, MissingFileIsCreatedRootsAnd0644)
{
    Sandbox().run([] {
        ::unlink(KRB5_CONF);
        TableDcLookup table;
        prepare(table, {"dc1.example.com"});
        edit();
        expectRegularRootFile();
        EXPECT_EQ(slurp("/etc/krb5.conf.1"), "");
        EXPECT_FALSE(pathExists("/etc/krb5.conf.2"));
        EXPECT_FALSE(pathExists("/etc/krb5.conf.tmp"));
        const std::string written = slurp(KRB5_CONF);
        const size_t lib = written.find("[libdefaults]\n");
        const size_t dr = written.find("[domain_realm]\n");
        const size_t realms = written.find("[realms]\n");
        const size_t plugins = written.find("[plugins]\n");
        EXPECT_EQ(lib, 0u);
        EXPECT_TRUE(lib < dr && dr < realms && realms < plugins && plugins != std::string::npos) << written;
        EXPECT_TRUE(parses(KRB5_CONF));
    });
}

TEST(Krb5ConfEditSandbox, BothBackupsPresentTheOlderIsOverwritten)
{
    Sandbox().seed(KRB5_CONF, "# current\n").run([] {
        TableDcLookup table;
        prepare(table, {"dc1.example.com"});
        std::ofstream("/etc/krb5.conf.1") << "# first\n";
        // A later status change for ".2".
        ::sleep(1);
        std::ofstream("/etc/krb5.conf.2") << "# second\n";
        edit();
        EXPECT_EQ(slurp("/etc/krb5.conf.1"), "# current\n");
        EXPECT_EQ(slurp("/etc/krb5.conf.2"), "# second\n");
        EXPECT_FALSE(pathExists("/etc/krb5.conf.tmp"));
    });
}

TEST(Krb5ConfEditSandbox, AutoEditOffTouchesNothing)
{
    Sandbox().seed(KRB5_CONF, "# current\n").seed("/etc/krb5.conf.1", "# one\n").run([] {
        TableDcLookup table;
        table.add("example.com", vexo::SERVICE_KDC, "dc1.example.com", 88);
        Props().put("agentrix.krb5.autoedit", "false");
        struct stat before {};
        ASSERT_EQ(lstat(KRB5_CONF, &before), 0);
        RecordCapture capture(CHANNEL);
        edit();
        struct stat after {};
        ASSERT_EQ(lstat(KRB5_CONF, &after), 0);
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(slurp(KRB5_CONF), "# current\n");
        EXPECT_EQ(slurp("/etc/krb5.conf.1"), "# one\n");
        EXPECT_FALSE(pathExists("/etc/krb5.conf.2"));
        EXPECT_FALSE(pathExists("/etc/krb5.conf.tmp"));
        EXPECT_EQ(RecordCapture::take().size(), 1u);
    });
}

// A reader opening the file throughout 100 edits that alternate two
// discovery answers: never ENOENT, never anything but one of the two
// complete files.
TEST(Krb5ConfEditSandbox, ReaderNeverSeesTheFileMissingOrHalfWritten)
{
    Sandbox().seed(KRB5_CONF, "[libdefaults]\n").run([] {
        Props().put("gp.mappers.domain_realm.file", "/etc/tolvenor/no-mapping");
        TableDcLookup first;
        first.add("example.com", vexo::SERVICE_KDC, "dc1.example.com", 88);
        first.add("example.com", vexo::SERVICE_KDC, "dc2.example.com", 88);
        edit();
        const std::string a = slurp(KRB5_CONF);
        std::string b;
        {
            TableDcLookup second;
            second.add("example.com", vexo::SERVICE_KDC, "dc2.example.com", 88);
            second.add("example.com", vexo::SERVICE_KDC, "dc1.example.com", 88);
            edit();
            b = slurp(KRB5_CONF);
        }
        ASSERT_NE(a, b);
        ASSERT_TRUE(parses(KRB5_CONF));

        std::atomic<bool> done{false};
        std::atomic<int> reads{0};
        std::atomic<int> missing{0};
        std::atomic<int> other{0};
        std::thread reader([&] {
            while (!done.load()) {
                std::ifstream in(KRB5_CONF, std::ios::binary);
                if (!in) {
                    ++missing;
                    continue;
                }
                std::stringstream s;
                s << in.rdbuf();
                if (s.str() != a && s.str() != b) {
                    ++other;
                }
                ++reads;
            }
        });
        for (int i = 0; i < 100; ++i) {
            TableDcLookup table;
            const bool odd = (i % 2) != 0;
            table.add("example.com", vexo::SERVICE_KDC, odd ? "dc1.example.com" : "dc2.example.com", 88);
            table.add("example.com", vexo::SERVICE_KDC, odd ? "dc2.example.com" : "dc1.example.com", 88);
            edit();
        }
        done = true;
        reader.join();
        EXPECT_EQ(missing.load(), 0);
        EXPECT_EQ(other.load(), 0);
        EXPECT_GT(reads.load(), 0);
        // Both answers are files the profile library reads.
        for (const std::string& text : {a, b}) {
            std::ofstream("/tmp/copy.conf", std::ios::binary) << text;
            EXPECT_TRUE(parses("/tmp/copy.conf"));
        }
        EXPECT_FALSE(pathExists("/etc/krb5.conf.tmp"));
    });
}

// A file system too small for the new file: the write fails and nothing
// changes.
TEST(Krb5ConfEditSandbox, FullFileSystemChangesNothing)
{
    Sandbox().run([] {
        ASSERT_EQ(::mkdir("/tmp/small", 0755), 0);
        ASSERT_EQ(::mount("tmpfs", "/tmp/small", "tmpfs", 0, "size=16k,mode=0755"), 0) << errno;
        const std::string path = "/tmp/small/krb5.conf";
        std::string big = "[libdefaults]\n";
        while (big.size() < 8000) {
            big += "# filler filler filler filler filler filler filler filler filler filler\n";
        }
        std::ofstream(path, std::ios::binary) << big;
        std::ofstream(path + ".1") << "# one\n";
        std::ofstream(path + ".2") << "# two\n";
        Props().put("agentrix.krb5.conf.file", path);
        TableDcLookup table;
        prepare(table, {"dc1.example.com"});
        try {
            edit();
            ADD_FAILURE() << "the edit fitted";
        } catch (const vexo::IOException& e) {
            EXPECT_EQ(std::string(e.what()).rfind("cannot write temporary conf file " + path + ".tmp: ", 0), 0u)
                << e.what();
            EXPECT_EQ(e.rc(), ENOSPC);
        }
        EXPECT_EQ(slurp(path), big);
        EXPECT_EQ(slurp(path + ".1"), "# one\n");
        EXPECT_EQ(slurp(path + ".2"), "# two\n");
        EXPECT_FALSE(pathExists(path + ".tmp"));
        ::umount("/tmp/small");
    });
}

// A custom list the list reader refuses (world-writable): the merge stops
// with its WARN, krb5.conf stays as the edit wrote it, no ".tmp".
TEST(Krb5ConfEditSandbox, RefusedCustomListLeavesNoTemporary)
{
    Sandbox().seed(KRB5_CONF, "[libdefaults]\n").seed("/etc/tolvenor/custom.conf", "[libdefaults]\nx = 1\n", 0666).run([] {
        TableDcLookup table;
        prepare(table, {"dc1.example.com"});
        Props().put("agentrix.krb5.conf.file.custom", "file:/etc/tolvenor/custom.conf");
        RecordCapture capture(CHANNEL);
        edit();
        EXPECT_EQ(RecordCapture::count("Cannot read the specified custom krb5.conf: file:/etc/tolvenor/custom.conf."),
                  1u);
        EXPECT_EQ(slurp(KRB5_CONF).find("x = 1"), std::string::npos);
        EXPECT_FALSE(pathExists("/etc/krb5.conf.tmp"));
        EXPECT_EQ(slurp("/etc/krb5.conf.1"), "[libdefaults]\n");
        EXPECT_FALSE(pathExists("/etc/krb5.conf.2"));
    });
}

// Another thread creating directories throughout 100 edits sees only the
// process's own mask.
TEST(Krb5ConfEditSandbox, FileCreationMaskIsNeverChanged)
{
    Sandbox().seed(KRB5_CONF, "[libdefaults]\n").run([] {
        TableDcLookup table;
        prepare(table, {"dc1.example.com"});
        ::umask(022);
        ASSERT_EQ(::mkdir("/tmp/dirs", 0755), 0);
        std::atomic<bool> done{false};
        std::atomic<int> made{0};
        std::atomic<int> wrong{0};
        std::thread maker([&] {
            while (!done.load()) {
                const std::string dir = "/tmp/dirs/" + std::to_string(made.load());
                if (::mkdir(dir.c_str(), 0777) != 0) {
                    ++wrong;
                    continue;
                }
                struct stat info {};
                if (::stat(dir.c_str(), &info) != 0 || (info.st_mode & 07777) != 0755) {
                    ++wrong;
                }
                ::rmdir(dir.c_str());
                ++made;
            }
        });
        for (int i = 0; i < 100; ++i) {
            edit();
        }
        done = true;
        maker.join();
        EXPECT_GT(made.load(), 0);
        EXPECT_EQ(wrong.load(), 0);
        EXPECT_EQ(::umask(022), 022);
        expectRegularRootFile();
    });
}

// A FIFO at the path is refused at once (no reader waits on it); a symbolic
// link is read through, kept as the backup, and replaced by a regular file,
// its target untouched.
TEST(Krb5ConfEditSandbox, FifoOrLinkAtThePath)
{
    Sandbox().run([] {
        ::unlink(KRB5_CONF);
        ASSERT_EQ(::mkfifo(KRB5_CONF, 0644), 0);
        TableDcLookup table;
        prepare(table, {"dc1.example.com"});
        try {
            edit();
            ADD_FAILURE() << "a FIFO was edited";
        } catch (const vexo::IOException& e) {
            EXPECT_STREQ(e.what(), "Kerberos config file not available");
        }
        struct stat info {};
        ASSERT_EQ(lstat(KRB5_CONF, &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
        EXPECT_FALSE(pathExists("/etc/krb5.conf.tmp"));
        EXPECT_FALSE(pathExists("/etc/krb5.conf.1"));
    });
    Sandbox().seed("/etc/krb5.real", "[libdefaults]\n ticket_lifetime = 1h\n").seedLink(KRB5_CONF, "/etc/krb5.real").run([] {
        ::unlink("/etc/krb5.conf.1");
        TableDcLookup table;
        prepare(table, {"dc1.example.com"});
        edit();
        expectRegularRootFile();
        EXPECT_NE(slurp(KRB5_CONF).find(" ticket_lifetime = 1h\n"), std::string::npos);
        EXPECT_EQ(slurp("/etc/krb5.real"), "[libdefaults]\n ticket_lifetime = 1h\n");
        char target[64] = {};
        ASSERT_GT(::readlink("/etc/krb5.conf.1", target, sizeof(target) - 1), 0);
        EXPECT_STREQ(target, "/etc/krb5.real");
    });
}

// Cache directories examined without following links.
TEST(Krb5CCacheDirSandbox, Trees)
{
    Sandbox()
        .seedDir("/run/cc/sticky", 01777)
        .seedDir("/run/cc/nosticky", 0777)
        .seedDir("/run/cc/users", 01777, 1000, 1000)
        .seedLink("/run/cc/link", "/run/cc/sticky")
        .seed("/run/cc/file", "", 01777)
        .run([] {
            // Seeds are made under the mask; the modes are set here.
            ASSERT_EQ(::chmod("/run/cc/sticky", 01777), 0);
            ASSERT_EQ(::chmod("/run/cc/nosticky", 0777), 0);
            ASSERT_EQ(::chmod("/run/cc/users", 01777), 0);
            ASSERT_EQ(::chmod("/run/cc/file", 01777), 0);
            struct Case {
                const char* dir;
                bool valid;
                const char* finding;
            } cases[] = {
                {"/tmp", true, nullptr},
                {"/run/cc/sticky", true, nullptr},
                {"/run/cc/link", false, "is a symlink"},
                {"/run/cc/nosticky", false, "does not have sticky bit set"},
                {"/run/cc/users", false, "is not root owned"},
                {"/run/cc/file", false, "is not a real directory"},
                {"/run/cc/missing", false, "does not exist"},
            };
            for (const auto& c : cases) {
                RecordCapture capture("base.kerberos.krb5cache");
                EXPECT_EQ(vexo::IsKrb5CCacheDirValid(c.dir), c.valid) << c.dir;
                if (c.finding != nullptr) {
                    EXPECT_EQ(RecordCapture::count(std::string("Invalid kerberos ccache directory: the directory ") +
                                                   c.dir + " " + c.finding),
                              1u)
                        << c.dir;
                }
            }
        });
}

}  // namespace
