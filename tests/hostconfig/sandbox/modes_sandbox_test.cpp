// Mode and owner of replaced system files and of their saved copies.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "hostconfig/conf_util.h"
#include "hostconfig/file_modifier.h"
#include "hostconfig/nss_edit.h"
#include "hostconfig/pam_edit.h"
#include "tests/hostconfig/sandbox/hostconfig_sandbox.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::readWhole;
using vexo::test::Sandbox;

struct Owned {
    mode_t mode = 0;
    uid_t uid = 99;
    gid_t gid = 99;
};

Owned ownedOf(const std::string& path)
{
    Owned o;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        o.mode = st.st_mode & 07777;
        o.uid = st.st_uid;
        o.gid = st.st_gid;
    }
    return o;
}

void expectOwned(const std::string& path, mode_t mode, uid_t uid, gid_t gid)
{
    const Owned o = ownedOf(path);
    EXPECT_EQ(o.mode, mode) << path;
    EXPECT_EQ(o.uid, uid) << path;
    EXPECT_EQ(o.gid, gid) << path;
}

TEST(Modes, ReplacedFileAndSavedCopyKeepModeAndOwner)
{
    Sandbox().seed("/etc/pam.d/tvmodes", "auth required pam_unix.so\n", 0640, 0, 42).run([] {
        vexo::PAMModifier("/etc/pam.d/tvmodes", 1, false).process(vexo::ProcessPAM_D_File);
        EXPECT_NE(readWhole("/etc/pam.d/tvmodes").find(vexo::PAM_MODULE), std::string::npos);
        expectOwned("/etc/pam.d/tvmodes", 0640, 0, 42);
        expectOwned("/etc/pam.d/tvmodes.pre_kiv", 0640, 0, 42);
        EXPECT_EQ(readWhole("/etc/pam.d/tvmodes.pre_kiv"), "auth required pam_unix.so\n");
        // The restored file too.
        EXPECT_EQ(vexo::PAMModifier("/etc/pam.d/tvmodes", 1, false).restoreConfig(vexo::restorePAMFile), 0);
        EXPECT_EQ(readWhole("/etc/pam.d/tvmodes"), "auth required pam_unix.so\n");
        expectOwned("/etc/pam.d/tvmodes", 0640, 0, 42);
        EXPECT_FALSE(vexo::test::existsNoFollow("/etc/pam.d/tvmodes.pre_kiv"));
    });
}

TEST(Modes, MissingFileIsCreated0644ByRootWhateverTheMask)
{
    Sandbox().run([] {
        ASSERT_EQ(::unlink(vexo::NSSWITCH_CONF), 0);
        ::umask(077);
        vexo::FileModifier modifier(vexo::NSSWITCH_CONF, nullptr, true);
        EXPECT_EQ(modifier.apply(vexo::DoNSSConfig), vexo::EDIT_CHANGED);
        EXPECT_EQ(readWhole(vexo::NSSWITCH_CONF), "passwd: tolvenor files\ngroup: tolvenor files\n");
        expectOwned(vexo::NSSWITCH_CONF, 0644, 0, 0);
        expectOwned(std::string(vexo::NSSWITCH_CONF) + ".pre_kiv", 0644, 0, 0);
        EXPECT_EQ(readWhole(std::string(vexo::NSSWITCH_CONF) + ".pre_kiv"), "");
    });
}

}  // namespace
