// The editing protocol, the final step and the saved configurations, the
// file modifier's names and restore, and the two guards, in a scratch
// directory as an ordinary user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "hostconfig/conf_util.h"
#include "hostconfig/file_guards.h"
#include "hostconfig/file_modifier.h"
#include "hostconfig/pam_edit.h"
#include "runtime/error_util.h"
#include "tests/hostconfig/hostconfig_files.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/unit/temp_dir.h"
#include "tests/support/child.h"

namespace {

using vexo::test::entriesOf;
using vexo::test::readWhole;
using vexo::test::RecordCapture;
using vexo::test::temporaryEntriesOf;
using vexo::test::writeWhole;

mode_t modeOfFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(TempStream, CopiesModeAndOwnerAndNamesTheFileAfterThePath)
{
    vexo::test::ScratchDir dir;
    const std::string file = dir.path() + "/service";
    writeWhole(file, "x\n");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    std::string newName;
    std::string copyName;
    std::ofstream newStream;
    std::ofstream copyStream;
    ASSERT_TRUE(vexo::createTempStreamPair(file, newName, newStream, copyName, copyStream, false));
    vexo::AutoFileDelete newGuard(newName);
    vexo::AutoFileDelete copyGuard(copyName);
    EXPECT_NE(newName, copyName);
    for (const std::string& name : {newName, copyName}) {
        EXPECT_EQ(name.rfind(file + ".temp.", 0), 0u) << name;
        EXPECT_EQ(name.size(), file.size() + 12) << name;
        EXPECT_EQ(modeOfFile(name), 0640u) << name;
        struct stat st {};
        ASSERT_EQ(::stat(name.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, ::geteuid());
    }
    EXPECT_TRUE(newStream.is_open());
    EXPECT_TRUE(copyStream.is_open());
}

TEST(TempStream, MissingFileWithoutCreation)
{
    vexo::test::runInChild([] {
        vexo::test::ScratchDir dir;
        RecordCapture capture("util.conf");
        std::string name = "unchanged";
        std::ofstream stream;
        EXPECT_FALSE(vexo::createTempStream(dir.path() + "/missing", name, stream, false));
        EXPECT_EQ(name, "unchanged");
        EXPECT_EQ(RecordCapture::count("Call stat() on file " + dir.path() + "/missing failure. (error: " +
                                       std::to_string(ENOENT) + ")"),
                  1u);
        EXPECT_TRUE(entriesOf(dir.path()).empty());
    });
}

TEST(TempStream, CreationFailureRaisesAndLeavesNothing)
{
    vexo::test::ScratchDir dir;
    // A name of 250 characters: the temporary name beside it is too long.
    const std::string name(250, 's');
    writeWhole(dir.path() + "/" + name, "x\n");
    std::string tempName;
    std::ofstream stream;
    try {
        vexo::createTempStream(dir.path() + "/" + name, tempName, stream, false);
        ADD_FAILURE() << "no exception";
    } catch (const vexo::SystemException& e) {
        EXPECT_EQ(std::string(e.what()), "OS call failed: File name too long");
        EXPECT_EQ(e.rc(), -1);
    }
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{name});
}

// Writes beyond 64 bytes fail inside the child (EFBIG), so the temporary
// files cannot be written while the file itself reads fine.
void limitFileSize()
{
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64, 64};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
}

TEST(EditProtocol, AFailedWriteReplacesNothing)
{
    vexo::test::runInChild([] {
        vexo::test::ScratchDir dir;
        const std::string file = dir.path() + "/service";
        const std::string content = "auth required pam_env.so\nauth sufficient pam_unix.so\n";
        writeWhole(file, content);
        limitFileSize();
        RecordCapture capture("util.conf");
        EXPECT_EQ(vexo::ProcessPAM_D_File(file, 1), vexo::EDIT_FAILED);
        EXPECT_EQ(RecordCapture::count("Modify " + file + " operation failed"), 1u);
        EXPECT_EQ(readWhole(file), content);
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"service"});
    });
}

TEST(EditProtocol, RestoreKeepsTheFileWhenTheRestoredContentCannotBeWritten)
{
    vexo::test::runInChild([] {
        vexo::test::ScratchDir dir;
        const std::string file = dir.path() + "/service";
        const std::string content = std::string(vexo::PAM_HEADER_LINE) +
                                    "\nauth       sufficient     pam_tolvenor.so\nauth required pam_env.so\n"
                                    "auth sufficient pam_unix.so\nauth required pam_deny.so\n";
        writeWhole(file, content);
        limitFileSize();
        EXPECT_EQ(vexo::restorePAMFile(file), -2);
        EXPECT_EQ(readWhole(file), content);
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"service"});
    });
}

TEST(PostProcess, ActsByStatus)
{
    const struct {
        int status;
        const char* record;  // "" for none
    } rows[] = {
        {vexo::EDIT_FAILED, "Modify %s operation failed"},
        {vexo::EDIT_UNCHANGED, "%s OK"},
        {vexo::EDIT_IGNORED, "%s Ignored"},
        {7, ""},
        {-1, ""},
    };
    for (const auto& row : rows) {
        vexo::test::runInChild([&] {
            vexo::test::ScratchDir dir;
            const std::string file = dir.path() + "/f";
            writeWhole(file, "old\n");
            writeWhole(file + ".temp.new", "new\n");
            writeWhole(file + ".temp.copy", "old\n");
            vexo::AutoFileDelete newGuard(file + ".temp.new");
            vexo::AutoFileDelete copyGuard(file + ".temp.copy");
            RecordCapture capture("util.conf");
            EXPECT_EQ(vexo::postProcessConfig(row.status, file, file + ".temp.new", newGuard, file + ".temp.copy",
                                              copyGuard),
                      row.status);
            const std::vector<std::string> records = RecordCapture::matching(file);
            std::string expected = row.record;
            if (expected.empty()) {
                EXPECT_TRUE(records.empty()) << row.status;
            } else {
                expected.replace(expected.find("%s"), 2, file);
                ASSERT_EQ(records.size(), 1u) << row.status;
                EXPECT_NE(records[0].find(expected), std::string::npos) << records[0];
            }
            // Nothing is replaced and the guards still hold their files.
            EXPECT_EQ(readWhole(file), "old\n");
            EXPECT_EQ(newGuard.path(), file + ".temp.new");
            EXPECT_EQ(copyGuard.path(), file + ".temp.copy");
        });
    }
}

TEST(PostProcess, ChangedReplacesAndSaves)
{
    vexo::test::runInChild([] {
        vexo::test::ScratchDir dir;
        const std::string file = dir.path() + "/f";
        writeWhole(file, "old\n");
        writeWhole(file + ".pre_kiv", "older\n");
        {
            writeWhole(file + ".temp.new", "new\n");
            writeWhole(file + ".temp.copy", "old\n");
            vexo::AutoFileDelete newGuard(file + ".temp.new");
            vexo::AutoFileDelete copyGuard(file + ".temp.copy");
            RecordCapture capture("util.conf");
            EXPECT_EQ(vexo::postProcessConfig(vexo::EDIT_CHANGED, file, file + ".temp.new", newGuard,
                                              file + ".temp.copy", copyGuard),
                      vexo::EDIT_CHANGED);
            EXPECT_TRUE(newGuard.path().empty());
            EXPECT_TRUE(copyGuard.path().empty());
            EXPECT_EQ(RecordCapture::count("replacing " + file + " with edited version"), 2u);
            EXPECT_EQ(RecordCapture::count("Wrote " + file), 1u);
        }
        EXPECT_EQ(readWhole(file), "new\n");
        // The latest replacing edit's copy overwrites an older one.
        EXPECT_EQ(readWhole(file + ".pre_kiv"), "old\n");
        EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"f", "f.pre_kiv"}));
    });
}

TEST(PostProcess, RenameFailuresRaise)
{
    vexo::test::runInChild([] {
        vexo::test::ScratchDir dir;
        const std::string file = dir.path() + "/f";
        writeWhole(file, "old\n");
        writeWhole(file + ".temp.new", "new\n");
        vexo::AutoFileDelete newGuard(file + ".temp.new");
        vexo::AutoFileDelete copyGuard(file + ".temp.copy");
        // The copy is missing: nothing changes.
        try {
            vexo::renameTempFiles(file, file + ".temp.new", newGuard, file + ".temp.copy", copyGuard);
            ADD_FAILURE() << "no exception";
        } catch (const vexo::SystemException& e) {
            EXPECT_EQ(std::string(e.what()), "OS call failed: No such file or directory");
            EXPECT_EQ(e.rc(), -1);
        }
        EXPECT_EQ(readWhole(file), "old\n");
        EXPECT_FALSE(copyGuard.path().empty());

        // The new file is missing: the copy is saved already, the file
        // keeps its content.
        writeWhole(file + ".temp.copy", "old\n");
        ::unlink((file + ".temp.new").c_str());
        EXPECT_THROW(vexo::renameTempFiles(file, file + ".temp.new", newGuard, file + ".temp.copy", copyGuard),
                     vexo::SystemException);
        EXPECT_TRUE(copyGuard.path().empty());
        EXPECT_FALSE(newGuard.path().empty());
        EXPECT_EQ(readWhole(file), "old\n");
        EXPECT_EQ(readWhole(file + ".pre_kiv"), "old\n");
    });
}

TEST(SavedConfiguration, IsBackupFileAndRestore)
{
    vexo::test::runInChild([] {
        vexo::test::ScratchDir dir;
        const std::string live = dir.path() + "/krb5.conf";
        const std::string saved = live + ".pre_kiv";
        EXPECT_FALSE(vexo::isBackupFile(saved));
        writeWhole(saved, "saved\n");
        EXPECT_TRUE(vexo::isBackupFile(saved));
        writeWhole(live + ".other", "x\n");
        EXPECT_FALSE(vexo::isBackupFile(live + ".other"));
        ASSERT_EQ(::mkdir((live + ".pre_kiv.d").c_str(), 0755), 0);
        EXPECT_FALSE(vexo::isBackupFile(live + ".pre_kiv.d"));
        ASSERT_EQ(::rmdir((live + ".pre_kiv.d").c_str()), 0);
        ::unlink((live + ".other").c_str());

        // Missing live file: put back, with the note.
        RecordCapture capture("util.conf");
        EXPECT_EQ(vexo::restoreBackupFile(saved, true), 0);
        EXPECT_EQ(readWhole(live), "saved\n");
        EXPECT_EQ(RecordCapture::count(live + " does not exist but a saved configuration does."), 1u);
        // Nothing saved: the live file goes when asked, stays otherwise.
        EXPECT_EQ(vexo::restoreBackupFile(saved, false), 0);
        EXPECT_EQ(readWhole(live), "saved\n");
        EXPECT_EQ(vexo::restoreBackupFile(saved, true), 0);
        EXPECT_TRUE(entriesOf(dir.path()).empty());
        // Present live file: replaced.
        writeWhole(live, "live\n");
        writeWhole(saved, "saved again\n");
        EXPECT_EQ(vexo::restoreBackupFile(saved, true), 0);
        EXPECT_EQ(readWhole(live), "saved again\n");
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"krb5.conf"});
        // A directory at the live name: 1, both stay.
        ASSERT_EQ(::unlink(live.c_str()), 0);
        ASSERT_EQ(::mkdir(live.c_str(), 0755), 0);
        writeWhole(saved, "saved\n");
        EXPECT_EQ(vexo::restoreBackupFile(saved, true), 1);
        EXPECT_EQ(RecordCapture::count(live + " is not a regular file."), 1u);
        EXPECT_EQ(readWhole(saved), "saved\n");
    });
}

TEST(Modifier, EmptyModifiers)
{
    vexo::test::runInChild([] {
        vexo::test::ScratchDir dir;
        writeWhole(dir.path() + "/a.kiv", "x\n");
        writeWhole(dir.path() + "/a.pre_kiv", "x\n");
        writeWhole(dir.path() + "/a.kivx", "x\n");
        ASSERT_EQ(::symlink("gone", (dir.path() + "/dangling").c_str()), 0);
        RecordCapture capture("util.conf");
        for (const std::string& name : {dir.path() + "/a.kiv", dir.path() + "/a.pre_kiv", dir.path() + "/a.kivx",
                                        dir.path() + "/missing", dir.path() + "/dangling"}) {
            for (bool create : {false, true}) {
                if (create && name == dir.path() + "/missing")
                    continue;
                vexo::FileModifier modifier(name.c_str(), nullptr, create);
                EXPECT_TRUE(modifier.getFileName().empty()) << name;
                EXPECT_TRUE(modifier.getRealPath().empty()) << name;
                EXPECT_EQ(modifier.backupName(), "") << name;
                EXPECT_FALSE(modifier.hasBackup());
                EXPECT_EQ(modifier.apply([](vexo::FileModifier&) { return 99; }), 0);
                EXPECT_EQ(modifier.restoreConfig(nullptr), 0);
            }
        }
        EXPECT_EQ(RecordCapture::count("Missing file '" + dir.path() + "/missing'"), 1u);
        EXPECT_EQ(RecordCapture::count("Missing file '" + dir.path() + "/dangling'"), 2u);

        vexo::FileModifier later((dir.path() + "/missing").c_str(), nullptr, true);
        EXPECT_EQ(later.getFileName(), dir.path() + "/missing");
        EXPECT_EQ(later.getRealPath(), dir.path() + "/missing");
        EXPECT_EQ(RecordCapture::count("Missing file '" + dir.path() + "/missing' will be created when required."),
                  1u);
        EXPECT_EQ(later.apply([](vexo::FileModifier&) { return 5; }), 5);
        // Nothing on disk was touched.
        EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"a.kiv", "a.kivx", "a.pre_kiv", "dangling"}));
    });
}

TEST(Modifier, BackupNames)
{
    vexo::test::ScratchDir dir;
    const std::string d = dir.path();
    writeWhole(d + "/plain", "x\n");
    writeWhole(d + "/system-auth-ac.kiv", "x\n");
    writeWhole(d + "/target", "x\n");
    ASSERT_EQ(::symlink((d + "/system-auth-ac.kiv").c_str(), (d + "/system-auth").c_str()), 0);
    ASSERT_EQ(::symlink("target", (d + "/link").c_str()), 0);
    EXPECT_EQ(vexo::FileModifier((d + "/plain").c_str(), nullptr, false).backupName(), d + "/plain.pre_kiv");
    vexo::FileModifier viaKiv((d + "/system-auth").c_str(), nullptr, false);
    EXPECT_EQ(viaKiv.getRealPath(), d + "/system-auth-ac.kiv");
    EXPECT_EQ(viaKiv.backupName(), d + "/system-auth-ac.pre_kiv");
    vexo::FileModifier viaLink((d + "/link").c_str(), nullptr, false);
    EXPECT_EQ(viaLink.getRealPath(), d + "/target");
    EXPECT_EQ(viaLink.backupName(), d + "/target.pre_kiv");
    EXPECT_FALSE(viaLink.hasBackup());
    writeWhole(d + "/target.pre_kiv", "x\n");
    EXPECT_TRUE(viaLink.hasBackup());
}

int failingRestore(const std::string&) { return 4; }
int raisingRestore(const std::string& file) { throw vexo::IOException(__FILE__, __LINE__, "cannot restore " + file, 5); }
int restoredCount = 0;
int countingRestore(const std::string&)
{
    ++restoredCount;
    return 0;
}

TEST(Modifier, RestoreConfig)
{
    vexo::test::runInChild([] {
        vexo::test::ScratchDir dir;
        const std::string file = dir.path() + "/f";
        // Without a routine the saved configuration comes back.
        writeWhole(file, "edited\n");
        writeWhole(file + ".pre_kiv", "before\n");
        EXPECT_EQ(vexo::FileModifier(file.c_str(), nullptr, false).restoreConfig(nullptr), 0);
        EXPECT_EQ(readWhole(file), "before\n");
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"f"});

        // A routine that works: the saved configuration is dropped.
        writeWhole(file + ".pre_kiv", "before\n");
        EXPECT_EQ(vexo::FileModifier(file.c_str(), nullptr, false).restoreConfig(countingRestore), 0);
        EXPECT_EQ(restoredCount, 1);
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"f"});

        // A failing routine: its result, the saved configuration kept.
        writeWhole(file + ".pre_kiv", "before\n");
        EXPECT_EQ(vexo::FileModifier(file.c_str(), nullptr, false).restoreConfig(failingRestore), 4);
        EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"f", "f.pre_kiv"}));

        // The routine given at construction wins over the argument.
        EXPECT_EQ(vexo::FileModifier(file.c_str(), failingRestore, false).restoreConfig(countingRestore), 4);
        EXPECT_EQ(restoredCount, 1);

        // An exception becomes 1, with the note.
        RecordCapture capture("util.conf");
        EXPECT_EQ(vexo::FileModifier(file.c_str(), nullptr, false).restoreConfig(raisingRestore), 1);
        EXPECT_EQ(RecordCapture::count("Error while restoring file \"" + file + "\""), 1u);
        EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"f", "f.pre_kiv"}));
    });
}

TEST(Guards, AutoFileDeleteAndFileDescriptor)
{
    vexo::test::ScratchDir dir;
    const std::string file = dir.path() + "/f";
    writeWhole(file, "x\n");
    { vexo::AutoFileDelete guard(file); }
    EXPECT_TRUE(entriesOf(dir.path()).empty());
    // A file already gone is no error; a cleared guard removes nothing.
    { vexo::AutoFileDelete guard(file); }
    writeWhole(file, "x\n");
    {
        auto shared = std::make_shared<vexo::AutoFileDelete>(file);
        shared->clear();
    }
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"f"});
    { vexo::AutoFileDelete none; }

    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    { auto shared = std::make_shared<vexo::FileDescriptor>(fd); }
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    { vexo::FileDescriptor none; }
}

}  // namespace
