// The machine keytab "/etc/krb5.keytab" in the sandbox's /etc: a reader
// never finds it missing or short while copies are made and committed,
// its mode, group and inode survive, a copy that does not fit changes
// nothing, and the per-SPN settings of the configuration file.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "krb5/kerb_wrap.h"
#include "krb5/krb5keytab.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"
#include "tests/krb5/unit/keytab_fixture.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::FixtureEntry;
using vexo::test::Sandbox;

const char KEYTAB[] = "/etc/krb5.keytab";

std::vector<FixtureEntry> entries(int count)
{
    std::vector<FixtureEntry> out;
    for (int i = 0; i < count; ++i) {
        out.push_back({"host/h" + std::to_string(i) + "@VEXOLAB.TEST", 1700000000u + static_cast<uint32_t>(i), 3,
                       18, std::string(32, static_cast<char>('a' + i % 26))});
    }
    return out;
}

TEST(MachineKeytabSandbox, AReaderAlwaysFindsTheWholeKeytab)
{
    Sandbox()
        .seed("/etc/krb5.conf", vexo::test::CLOSED_KDC_CONF)
        .seed(KEYTAB, vexo::test::keytabBytes(entries(12)), 0640, 0, 4)
        .run([] {
            ::setenv("KRB5_CONFIG", "/etc/krb5.conf", 1);
            struct stat before {};
            ASSERT_EQ(::stat(KEYTAB, &before), 0);
            const std::string expected = vexo::test::klistListing(KEYTAB, "-k -t");
            int stop[2];
            ASSERT_EQ(::pipe(stop), 0);
            const pid_t reader = ::fork();
            ASSERT_GE(reader, 0);
            if (reader == 0) {
                ::close(stop[1]);
                ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
                char byte = 0;
                for (int round = 0;; ++round) {
                    if (::read(stop[0], &byte, 1) == 0) {
                        ::_exit(0);
                    }
                    const int fd = ::open(KEYTAB, O_RDONLY);
                    if (fd < 0) {
                        ::_exit(errno == ENOENT ? 10 : 11);
                    }
                    ::close(fd);
                    if (round % 10 == 0 && vexo::test::klistListing(KEYTAB, "-k -t") != expected) {
                        ::_exit(12);
                    }
                }
            }
            ::close(stop[0]);
            vexo::KerberosContext ctx;
            for (int i = 0; i < 100; ++i) {
                vexo::KerberosKeytab kt(ctx.get(), std::string("WRFILE:") + KEYTAB);
                vexo::createTempFile(kt);
                kt.commit();
            }
            ::close(stop[1]);
            int status = 0;
            ASSERT_EQ(::waitpid(reader, &status, 0), reader);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader status " << status;
            struct stat after {};
            ASSERT_EQ(::stat(KEYTAB, &after), 0);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_gid, 4u);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(vexo::test::klistListing(KEYTAB, "-k -t"), expected);
        });
}

TEST(MachineKeytabSandbox, ACopyThatDoesNotFitChangesNothing)
{
    Sandbox().seed("/etc/krb5.conf", vexo::test::CLOSED_KDC_CONF).run([] {
        ::setenv("KRB5_CONFIG", "/etc/krb5.conf", 1);
        const std::string dir = "/run/small";
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        ASSERT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k"), 0) << errno;
        // A keytab of a little more than half the file system.
        const std::string path = dir + "/krb5.keytab";
        vexo::test::writeKeytab(path, entries(420));
        const std::string before = vexo::test::fileBytes(path);
        ASSERT_GT(before.size(), 33u * 1024);
        ASSERT_LT(before.size(), 60u * 1024);
        vexo::KerberosContext ctx;
        bool raised = false;
        try {
            vexo::KerberosKeytab kt(ctx.get(), "WRFILE:" + path);
            vexo::createTempFile(kt);
        } catch (const VEXOException& e) {
            raised = true;
        }
        EXPECT_TRUE(raised);
        EXPECT_EQ(vexo::test::fileBytes(path), before);
        EXPECT_EQ(vexo::test::dirEntryCount(dir), 1u);
        ::umount(dir.c_str());
    });
}

TEST(MachineKeytabSandbox, PerSpnTypesFromTheConfigurationFile)
{
    Sandbox()
        .seed("/etc/krb5.conf", vexo::test::CLOSED_KDC_CONF)
        .seed("/var/tolvenor/kset.host", "h1.vexolab.test\n")
        .seed("/etc/tolvenor/tolvenor.conf", "agentrix.krb5.tkt.encryption.types.nfs: aes256-cts\n"
                                             "agentrix.krb5.keytab.entries: 25\n")
        .run([] {
            ::setenv("KRB5_CONFIG", "/etc/krb5.conf", 1);
            vexo::KerberosContext ctx;
            krb5_principal account = nullptr;
            ASSERT_EQ(krb5_parse_name(ctx.get(), "h1$@VEXOLAB.TEST", &account), 0);
            const char password[] = "Spn-Types-1";
            krb5_data data{};
            data.data = const_cast<char*>(password);
            data.length = sizeof password - 1;
            vexo::writeKrb5Keytab(ctx.get(), &data, account, {"nfs/h1", "nfs/h1.vexolab.test", "host/h1"}, "h1$", 4,
                                  {}, false, "", "agentrix", 0);
            krb5_free_principal(ctx.get(), account);
            const std::string listing = vexo::test::klistListing(KEYTAB, "-k -e");
            const std::string expected =
                "KVNO Principal\n"
                "---- --------------------------------------------------------------------------\n"
                "   4 nfs/h1@VEXOLAB.TEST (aes256-cts-hmac-sha1-96) \n"
                "   4 nfs/h1.vexolab.test@VEXOLAB.TEST (aes256-cts-hmac-sha1-96) \n"
                "   4 host/h1@VEXOLAB.TEST (aes256-cts-hmac-sha1-96) \n"
                "   4 host/h1@VEXOLAB.TEST (aes128-cts-hmac-sha1-96) \n"
                "   4 host/h1@VEXOLAB.TEST (DEPRECATED:arcfour-hmac) \n"
                "   4 h1$@VEXOLAB.TEST (aes256-cts-hmac-sha1-96) \n"
                "   4 h1$@VEXOLAB.TEST (aes128-cts-hmac-sha1-96) \n"
                "   4 h1$@VEXOLAB.TEST (DEPRECATED:arcfour-hmac) \n";
            EXPECT_EQ(listing, expected);
            struct stat st {};
            ASSERT_EQ(::stat(KEYTAB, &st), 0);
            EXPECT_EQ(st.st_mode, S_IFREG | 0600u);
        });
}

}  // namespace
