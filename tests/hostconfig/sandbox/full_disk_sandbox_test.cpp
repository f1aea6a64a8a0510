// Restoring on a full file system: the restored content cannot be written,
// so the file, its saved configuration and nothing else stay.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "hostconfig/conf_util.h"
#include "hostconfig/file_modifier.h"
#include "hostconfig/nss_edit.h"
#include "hostconfig/pam_edit.h"
#include "tests/hostconfig/sandbox/hostconfig_sandbox.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::entriesOf;
using vexo::test::readWhole;
using vexo::test::Sandbox;
using vexo::test::writeWhole;

const char kFullDir[] = "/etc/tvfull";

// A 64 KiB tmpfs holding the files, then filled to the last block.
void mountFullFileSystem(const std::vector<std::pair<std::string, std::string>>& files)
{
    ASSERT_EQ(::mkdir(kFullDir, 0755), 0);
    ASSERT_EQ(::mount("tmpfs", kFullDir, "tmpfs", 0, "size=64k,mode=0755"), 0) << errno;
    for (const auto& [name, content] : files)
        writeWhole(std::string(kFullDir) + "/" + name, content);
    std::ofstream filler(std::string(kFullDir) + "/filler", std::ios::binary);
    const std::string block(4096, 'x');
    for (int i = 0; i < 64 && filler.good(); ++i)
        filler << block << std::flush;
    filler.close();
    // The file system is full now.
    std::ofstream probe(std::string(kFullDir) + "/probe", std::ios::binary);
    probe << block << std::flush;
    ASSERT_FALSE(probe.good());
    probe.close();
    ::unlink((std::string(kFullDir) + "/probe").c_str());
}

TEST(FullDisk, PamRestoreKeepsTheFileAndItsSavedCopy)
{
    Sandbox().run([] {
        const std::string original = "auth required pam_unix.so\n";
        const std::string edited = std::string(vexo::PAM_HEADER_LINE) +
                                   "\nauth       sufficient     pam_tolvenor.so\n" + original;
        mountFullFileSystem({{"service", edited}, {"service.pre_kiv", original}});
        const std::string service = std::string(kFullDir) + "/service";
        EXPECT_EQ(vexo::restorePAMFile(service), -2);
        EXPECT_EQ(vexo::FileModifier(service.c_str(), nullptr, false).restoreConfig(vexo::restorePAMFile), -2);
        EXPECT_EQ(readWhole(service), edited);
        EXPECT_EQ(readWhole(service + ".pre_kiv"), original);
        EXPECT_EQ(entriesOf(kFullDir), (std::vector<std::string>{"filler", "service", "service.pre_kiv"}));

        // With room again, the same restore works.
        ASSERT_EQ(::unlink((std::string(kFullDir) + "/filler").c_str()), 0);
        EXPECT_EQ(vexo::FileModifier(service.c_str(), nullptr, false).restoreConfig(vexo::restorePAMFile), 0);
        EXPECT_EQ(readWhole(service), original);
        EXPECT_EQ(entriesOf(kFullDir), std::vector<std::string>{"service"});
    });
}

TEST(FullDisk, SwitchRestoreKeepsTheFile)
{
    Sandbox().run([] {
        const std::string edited = "passwd: tolvenor  files\ngroup: tolvenor  files\n";
        mountFullFileSystem({{"nsswitch.conf", edited}});
        const std::string file = std::string(kFullDir) + "/nsswitch.conf";
        EXPECT_EQ(vexo::restoreNSSFile(file), -2);
        EXPECT_EQ(readWhole(file), edited);
        EXPECT_EQ(entriesOf(kFullDir), (std::vector<std::string>{"filler", "nsswitch.conf"}));
    });
}

TEST(FullDisk, EditReplacesNothing)
{
    Sandbox().run([] {
        const std::string original = "auth required pam_unix.so\n";
        mountFullFileSystem({{"service", original}});
        const std::string service = std::string(kFullDir) + "/service";
        EXPECT_EQ(vexo::ProcessPAM_D_File(service, 1), vexo::EDIT_FAILED);
        EXPECT_EQ(readWhole(service), original);
        EXPECT_EQ(entriesOf(kFullDir), (std::vector<std::string>{"filler", "service"}));
    });
}

}  // namespace
