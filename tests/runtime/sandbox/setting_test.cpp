/*
 * Saves and loads named settings, which live as kset.<name> files in a data directory, with a
 * cache in memory and the configuration file in front of them. A sandbox seeds the files, the test
 * calls the settings functions, and the result is checked through the returned value, the files on
 * disk, their modes or the syslog messages. Root writes to /var/tolvenor, while an ordinary user
 * writes only the dc names, to /tmp. The later tests move, create and remove the data directory
 * itself, which must be chosen before the first setting is used.
 */
#include "runtime/setting.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "tests/runtime/unit/file_probe.h"
#include "tests/support/sandbox.h"
#include "tests/runtime/unit/expect_message.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"

using namespace vexo;
using vexo::test::messageOf;
using vexo::test::Sandbox;
using vexo::test::modeOf;
using vexo::test::pathExists;
using vexo::test::slurp;

namespace {

const char kConfFile[] = "/etc/tolvenor/tolvenor.conf";


// Looks for the marker anywhere in a name, as in "kset.x.KSET.TEMP.abc123". A directory that
// cannot be opened counts as having no temporary file.
bool anyTempIn(const std::string& dir)
{
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent* e = readdir(d)) {
        found = found || std::string(e->d_name).find(".KSET.TEMP") != std::string::npos;
    }
    closedir(d);
    return found;
}

// Waits for a syslog datagram that contains `text`.
bool heard(const std::string& text)
{
    // Datagrams that do not match are used up on the way, so messages must be asked for in the
    // order they were sent. The 1500 ms apply to each wait, not to the whole search.
    while (auto d = Sandbox::syslog().next(std::chrono::milliseconds(1500))) {
        if (d->find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

TEST(Settings, ReadsTrimmedValuesAndRefusesControlCharacters)
{
    Sandbox()
        .seed("/var/tolvenor/kset.realm", "REALM\n")
        .seed("/var/tolvenor/kset.tab", "A\tB")
        .seed("/var/tolvenor/kset.cr", "A\rB")
        .seed("/var/tolvenor/kset.empty", "")
        .seed("/var/tolvenor/kset.multi", "line1\nline2\n")
        .run([] {
            EXPECT_EQ(loadSetting("realm"), "REALM");
            // Only the ends are trimmed. A newline inside the value stays and is allowed, unlike
            // the tab and carriage return below.
            EXPECT_EQ(loadSetting("multi"), "line1\nline2");
            EXPECT_EQ(messageOf<BadDataException>([] { loadSetting("tab"); }),
                      "Control character is disallowed in /var/tolvenor/kset.tab file.");
            EXPECT_EQ(messageOf<BadDataException>([] { loadSetting("cr"); }),
                      "Control character is disallowed in /var/tolvenor/kset.cr file.");
            // An empty file is a valid setting with an empty value, whereas a missing file is an
            // error unless the caller supplies a default.
            EXPECT_EQ(loadSetting("empty"), "");
            EXPECT_EQ(messageOf<IOException>([] { loadSetting("missing"); }),
                      "Cannot open file /var/tolvenor/kset.missing: No such file or directory");
            EXPECT_EQ(loadSettingOrDefault("missing", "dflt"), "dflt");
            EXPECT_TRUE(settingExists("realm"));
            EXPECT_FALSE(settingExists("missing"));
            EXPECT_GT(settingModifiedTime("realm"), 0);
            EXPECT_EQ(settingModifiedTime("missing"), 0);
        });
}

TEST(Settings, SizeLimit)
{
    Sandbox().run([] {
        // 1024 bytes is the largest value allowed for an ordinary name, so 1025 is the first to
        // fail, before the stored file is touched.
        const std::string ok(1024, 'z');
        writeSettingFile("zone", ok, 1);
        EXPECT_EQ(slurp("/var/tolvenor/kset.zone"), ok);
        EXPECT_EQ(messageOf<IOException>([] { writeSettingFile("zone", std::string(1025, 'z'), 1); }),
                  "Write kset.zone: size(1025) exceeds maximum (1024)");
        // The fourth argument is 0, so the failure is not queued for later and reaches the caller.
        EXPECT_EQ(messageOf<IOException>([] { saveSetting("zone", std::string(1025, 'z'), 1, 0, 1); }),
                  "Write kset.zone: size(1025) exceeds maximum (1024)");
        const std::string big(5000, 'q');
        // These names are exempt from the 1024 limit, so 5000 bytes pass. The dc prefix is
        // recognised in capitals too.
        writeSettingFile("trusts", big, 1);
        writeSettingFile("dc.x", big, 1);
        writeSettingFile("DC.y", big, 1);
        EXPECT_EQ(slurp("/var/tolvenor/kset.trusts"), big);
        // With the cache emptied, the next load has to take the value from the file.
        clearSettingsCache();
        EXPECT_EQ(loadSetting("dc.x"), big);
        EXPECT_NO_THROW(checkKsetSize("Read", "altupn", 9999));
        EXPECT_NO_THROW(checkKsetSize("Read", "cloud.connectors", 9999));
        EXPECT_EQ(messageOf<IOException>([] { checkKsetSize("Read", "host", 1025); }),
                  "Read kset.host: size(1025) exceeds maximum (1024)");
    });
    // The limit holds for reading as well, here for a file that was not written through the
    // settings functions.
    Sandbox().seed("/var/tolvenor/kset.zone", std::string(1025, 'z')).run([] {
        EXPECT_EQ(messageOf<IOException>([] { loadSetting("zone"); }),
                  "Read kset.zone: size(1025) exceeds maximum (1024)");
    });
}

// A FIFO, a device or an endless file in place of a settings file is an
// unreadable file: the read neither blocks nor grows without bound, also
// for the names without a size limit of their own.
TEST(Settings, OnlyRegularFilesUpToTheConfigurationFileLimit)
{
    Sandbox().seedDir("/var/tolvenor").run([] {
        // No process writes to this FIFO, so an ordinary open for reading would wait forever.
        ASSERT_EQ(::mkfifo("/var/tolvenor/kset.trusts", 0644), 0);
        EXPECT_EQ(messageOf<IOException>([] { loadSetting("trusts"); }),
                  "Cannot open file /var/tolvenor/kset.trusts: not a regular file");
        // Following the link leads to a device that never reports an end of file, so the type must
        // be checked before reading.
        ASSERT_EQ(::symlink("/dev/zero", "/var/tolvenor/kset.cloud.connectors"), 0);
        EXPECT_EQ(messageOf<IOException>([] { loadSetting("cloud.connectors"); }),
                  "Cannot open file /var/tolvenor/kset.cloud.connectors: not a regular file");

        // 16777216 bytes is the largest file accepted. The same content with one more byte is
        // refused below.
        const std::string largest(16u << 20, 'q');
        std::ofstream("/var/tolvenor/kset.altupn") << largest;
        EXPECT_EQ(loadSetting("altupn").size(), largest.size());
        // The link must go first, or the stream below would write into /dev/zero instead of
        // creating a file.
        ASSERT_EQ(::unlink("/var/tolvenor/kset.cloud.connectors"), 0);
        std::ofstream("/var/tolvenor/kset.cloud.connectors") << largest << 'q';
        EXPECT_EQ(messageOf<IOException>([] { loadSetting("cloud.connectors"); }),
                  "Cannot read file /var/tolvenor/kset.cloud.connectors: too large");
    });
}

TEST(Settings, ConfigurationOverridesTheFile)
{
    Sandbox()
        .seed(kConfFile, "kset.zone: CONF\n")
        .seed("/var/tolvenor/kset.zone", "FILE")
        .run([] {
            EXPECT_EQ(loadSetting("zone"), "CONF");
            // The stored value stays reachable behind the configured one, for callers that need
            // what the file holds.
            EXPECT_EQ(loadStoredSetting("zone"), "FILE");
        });
}

TEST(Settings, FileIoDisabled)
{
    Sandbox().seed(kConfFile, "kset.files.disabled: yes\n").run([] {
        EXPECT_EQ(messageOf<IOException>([] { loadSetting("host"); }),
                  "No property found for host and file I/O disabled in properties file");
        // With files disabled a save still succeeds: the value becomes the property kset.host and
        // later loads find it there, while nothing reaches the disk.
        saveSetting("host", "h1");
        EXPECT_EQ(loadSetting("host"), "h1");
        EXPECT_EQ(Props().get("kset.host", ""), "h1");
        EXPECT_FALSE(pathExists("/var/tolvenor/kset.host"));
    });
}

TEST(Settings, ModesOfWrittenFiles)
{
    Sandbox().run([] {
        // This umask would cut a mode of 0644 down to 0600, so the expected 0644 shows that the
        // mode does not depend on the caller's umask.
        umask(077);
        saveSetting("shared", "v");
        // The third argument decides who may read the file: 0 gives 0600, and the default gives
        // 0644.
        saveSetting("private", "v", 0);
        EXPECT_EQ(modeOf("/var/tolvenor/kset.shared"), 0644u);
        EXPECT_EQ(modeOf("/var/tolvenor/kset.private"), 0600u);
        EXPECT_EQ(slurp("/var/tolvenor/kset.shared"), "v");
        EXPECT_FALSE(anyTempIn("/var/tolvenor"));
    });
    Sandbox().runAsNobody().run([] {
        // The opposite case: a umask of 0 removes nothing, and the file must still not become
        // writable by others.
        umask(0);
        // The outer blanks and the newline are dropped before writing, but the space between the
        // two names stays.
        saveSetting("dc.x", " dc1 dc2 \n");
        EXPECT_EQ(modeOf("/tmp/kset.dc.x"), 0644u);
        EXPECT_EQ(slurp("/tmp/kset.dc.x"), "dc1 dc2");
        EXPECT_EQ(getDataDir(), "/tmp/");
        EXPECT_FALSE(anyTempIn("/tmp"));
    });
}

TEST(Settings, EmptyValueRemovesAndUnchangedValueIsNotWritten)
{
    Sandbox().seed("/var/tolvenor/kset.k", "v1\n").seed("/var/tolvenor/kset.gone", "x").run([] {
        // " v1 " is trimmed to "v1", which equals the stored value without its newline. The
        // newline still in the file proves that no write took place.
        saveSetting("k", " v1 ", 1, 1, 0);
        EXPECT_EQ(slurp("/var/tolvenor/kset.k"), "v1\n");  // untouched
        saveSetting("k", "v2", 1, 1, 0);
        EXPECT_EQ(slurp("/var/tolvenor/kset.k"), "v2");
        // A value of blanks alone is empty after trimming, so the file is removed instead of being
        // written empty.
        saveSetting("gone", "  ");
        EXPECT_FALSE(pathExists("/var/tolvenor/kset.gone"));
        EXPECT_EQ(loadSetting("gone"), "  ");  // the cache keeps the value as passed
    });
}

TEST(Settings, FailedRenameLeavesNoTemporaryFile)
{
    // Seeding a file below it makes kset.blocked a directory, and a file cannot be renamed over a
    // directory. The failure therefore comes after the temporary file was written.
    Sandbox().seed("/var/tolvenor/kset.blocked/inside", "x").run([] {
        EXPECT_NE(messageOf<IOException>([] { writeSettingFile("blocked", "v", 1); })
                      .find("Cannot rename file to /var/tolvenor/kset.blocked"),
                  std::string::npos);
        EXPECT_FALSE(anyTempIn("/var/tolvenor"));
    });
}

TEST(Settings, FailedSaveIsPendingOnceAndWrittenLater)
{
    // A directory again stands in the way of the file, so both saves fail at the disk and are
    // queued without an exception.
    Sandbox().seed("/var/tolvenor/kset.a/inside", "x").run([] {
        EXPECT_NO_THROW(saveSetting("a", "first"));
        EXPECT_NO_THROW(saveSetting("a", "second"));
        // The result counts the settings still waiting. The second save replaced the first for the
        // same name, so it is 1, not 2.
        EXPECT_EQ(flushPendingSettings(), 1);
        EXPECT_EQ(loadSetting("a"), "second");
        ASSERT_EQ(unlink("/var/tolvenor/kset.a/inside"), 0);
        ASSERT_EQ(rmdir("/var/tolvenor/kset.a"), 0);
        // Saving another name also retries what is pending. With the directory gone, "a" reaches
        // the disk with its latest value.
        saveSetting("b", "other");
        EXPECT_EQ(slurp("/var/tolvenor/kset.a"), "second");
        EXPECT_EQ(flushPendingSettings(), 0);
        // Without queueing the failure reaches the caller.
        ASSERT_EQ(mkdir("/var/tolvenor/kset.c", 0755), 0);
        ASSERT_EQ(mkdir("/var/tolvenor/kset.c/d", 0755), 0);
        EXPECT_THROW(saveSetting("c", "v", 1, 0, 1), IOException);
    });
}

TEST(Settings, StaleTemporaryFilesGoAtTheFirstFlush)
{
    Sandbox().seed("/var/tolvenor/kset.x.KSET.TEMP.abc123", "old").run([] {
        // The save concerns a different name, so the leftover is removed by the clean-up and not
        // by being replaced.
        saveSetting("y", "v");
        EXPECT_FALSE(pathExists("/var/tolvenor/kset.x.KSET.TEMP.abc123"));
    });
}

TEST(Settings, RootSaveOfDcNameRemovesTheTmpCopy)
{
    Sandbox().seed("/tmp/kset.dc.x", "user copy").run([] {
        // Root's value goes to the system directory, and the copy in /tmp is deleted so that it
        // cannot stand beside the new one.
        saveSetting("dc.x", "root value");
        EXPECT_EQ(slurp("/var/tolvenor/kset.dc.x"), "root value");
        EXPECT_FALSE(pathExists("/tmp/kset.dc.x"));
    });
}

TEST(Settings, TmpCopiesOfOtherUsersAreIgnored)
{
    // Anyone can create files in /tmp, so a copy there counts only if it belongs to the reader.
    // Here root meets a file of uid 1000; next an ordinary user does.
    Sandbox().seed("/tmp/kset.dc.x", "planted", 0644, 1000, 1000).run([] {
        EXPECT_NE(messageOf<IOException>([] { loadSetting("dc.x"); }).find("Permission denied"), std::string::npos);
    });
    Sandbox().runAsNobody().seed("/tmp/kset.dc.x", "planted", 0644, 1000, 1000).run([] {
        EXPECT_THROW(loadSetting("dc.x"), IOException);
    });
    // The same place and mode are accepted once the file's owner is the reader, uid 65534.
    Sandbox().runAsNobody().seed("/tmp/kset.dc.x", "mine", 0644, 65534, 65534).run([] {
        EXPECT_EQ(loadSetting("dc.x"), "mine");
    });
    // The link's target belongs to the reader and would pass the owner check, so the refusal is
    // due to the link itself.
    Sandbox()
        .runAsNobody()
        .seed("/var/own", "mine", 0644, 65534, 65534)
        .seedLink("/tmp/kset.dc.x", "/var/own")
        .run([] { EXPECT_THROW(loadSetting("dc.x"), IOException); });
}

TEST(Settings, NamesCannotLeaveTheDataDirectory)
{
    Sandbox().run([] {
        // A slash makes the name invalid, whatever the dc prefix would otherwise permit. Loading
        // applies the same rule as saving.
        EXPECT_EQ(messageOf<BadDataException>([] { saveSetting("dc.a/../../x", "v"); }),
                  "Invalid setting name dc.a/../../x");
        EXPECT_THROW(loadSetting("dc.a/../../x"), BadDataException);
        // The explicit length of 3 keeps the null byte in the name. Without it the string would
        // end after "a" and be valid.
        EXPECT_THROW(writeSettingFile(std::string("a\0b", 3), "v", 1), BadDataException);
        EXPECT_FALSE(pathExists("/x"));
        EXPECT_FALSE(pathExists("/var/tolvenor/kset.dc.a"));
    });
}

TEST(Settings, OrdinaryUserReadsSystemSettingsAndWritesOnlyDcNames)
{
    Sandbox().runAsNobody().seed("/var/tolvenor/kset.domain", "corp.example").run([] {
        EXPECT_EQ(loadSetting("domain"), "corp.example");
        EXPECT_EQ(getDataDir(), "/tmp/");
        // The save reports no error although no file is written in either directory. The value is
        // kept in memory, where the load below finds it.
        EXPECT_NO_THROW(saveSetting("zone", "z1"));
        EXPECT_FALSE(pathExists("/tmp/kset.zone"));
        EXPECT_FALSE(pathExists("/var/tolvenor/kset.zone"));
        EXPECT_EQ(loadSetting("zone"), "z1");
    });
}

TEST(Settings, VariablesOfTheConfigurationComeFromSettings)
{
    Sandbox()
        .seed(kConfFile, "k: $DOMAIN\nz: $ZONE\n")
        .seed("/var/tolvenor/kset.domain", "corp.example\n")
        .seed("/var/tolvenor/kset.zonename", "CN=z1,CN=Zones")
        .run([] {
            EXPECT_EQ(Props().get("k", ""), "corp.example");
            // $ZONE is taken from the zonename setting and reduced to its first component:
            // "CN=z1,CN=Zones" gives "z1".
            EXPECT_EQ(Props().get("z", ""), "z1");
        });
}

TEST(DataDir, ChangeOnlyBeforeFirstUse)
{
    Sandbox().seed("/var/tolvenor/kset.host", "h").run([] {
        chgDataDir("/var/elsewhere/");
        EXPECT_TRUE(heard("Change Root of Data directory to /var/elsewhere/."));
        EXPECT_EQ(getDataDir(), "/var/elsewhere/");
        chgDataDir("/var/tolvenor/");
        // This first load creates the settings map. From here on the directory is fixed, since
        // cached values belong to it.
        EXPECT_EQ(loadSetting("host"), "h");
        EXPECT_EQ(messageOf<AlreadyException>([] { chgDataDir("/var/other/"); }), "change data dir");
        EXPECT_TRUE(heard("Settings Map already been created, cannot change root of data directory."));
        EXPECT_EQ(getDataDir(), "/var/tolvenor/");
        // Dropping the map lifts the restriction, so the same change that was refused above is now
        // accepted.
        clearSettingsCache();
        EXPECT_NO_THROW(chgDataDir("/var/other/"));
    });
}

TEST(DataDir, PrecreateAreaForRoot)
{
    Sandbox()
        .seedDir("/var/vorantis/tmp/precreate", 0700)
        .seed("/var/vorantis/tmp/precreate/dd/old", "stale")
        .run([] {
            chgDataDir("/var/vorantis/tmp/precreate/dd/");
            createDataDir();
            EXPECT_EQ(modeOf("/var/vorantis/tmp/precreate"), 0755u);
            EXPECT_EQ(modeOf("/var/vorantis/tmp/precreate/dd"), 0755u);
            EXPECT_FALSE(pathExists("/var/vorantis/tmp/precreate/dd/old"));
            saveSetting("one", "1");
            saveSetting("two", "2");
            // Re-created once per process: the first file stays.
            EXPECT_TRUE(pathExists("/var/vorantis/tmp/precreate/dd/kset.one"));
            EXPECT_TRUE(pathExists("/var/vorantis/tmp/precreate/dd/kset.two"));
            // Removes the directory together with the two settings still in it.
            removeDataDir();
            EXPECT_FALSE(pathExists("/var/vorantis/tmp/precreate/dd"));
        });
}

// Root's temporary tree is made only for a data directory in its precreate
// area; one elsewhere leaves /var/vorantis absent.
TEST(DataDir, RootDataDirectoryElsewhereMakesNoTemporaryTree)
{
    Sandbox().seedDir("/var/elsewhere", 0755).run([] {
        // The new directory lies inside an existing one outside the precreate area, so only dd
        // itself has to be made.
        chgDataDir("/var/elsewhere/dd/");
        createDataDir();
        EXPECT_EQ(modeOf("/var/elsewhere/dd"), 0755u);
        EXPECT_FALSE(pathExists("/var/vorantis"));
    });
}

TEST(DataDir, PrecreateAreaForOrdinaryUsers)
{
    Sandbox().runAsNobody().run([] {
        chgDataDir("/tmp/precreate/dd/");
        createDataDir();
        // Mode 01777 lets every user add a directory while the sticky bit keeps users from
        // removing each other's. The data directory inside it is writable by its owner only.
        EXPECT_EQ(modeOf("/tmp/precreate"), 01777u);
        EXPECT_EQ(modeOf("/tmp/precreate/dd"), 0755u);
    });
    Sandbox()
        .runAsNobody()
        .seed(kConfFile, "log.util.settings: DEBUG\n")
        .seedDir("/tmp/precreate", 01777, 1000, 1000)
        .run([] {
            // Loads the configuration first, so that its DEBUG level is in force when the message
            // is logged.
            Props();
            chgDataDir("/tmp/precreate/dd/");
            createDataDir();
            EXPECT_TRUE(heard("fail to create or chmod /tmp/precreate/: chmod: Operation not permitted"));
            EXPECT_EQ(modeOf("/tmp/precreate/dd"), 0755u);
        });
}

TEST(DataDir, UserDataDirectory)
{
    Sandbox().runAsNobody().run([] {
        chgDataDir("/tmp/hostprobe_var/");
        createDataDir();
        EXPECT_EQ(modeOf("/tmp/hostprobe_var"), 0755u);
        // A second call meets the directory made by the first and must accept it as the caller's
        // own.
        EXPECT_NO_THROW(createDataDir());
    });
}

TEST(DataDir, PlantedDataDirectoriesAreRefused)
{
    const std::string refusal = "Refusing to use data directory /tmp/hostprobe_var/: it is a link, owned by "
                                "another user or writable by others";
    // The mode is fine here, so the foreign owner, uid 1000, is the only ground for refusal.
    Sandbox().seedDir("/tmp/hostprobe_var", 0755, 1000, 1000).run([&] {
        chgDataDir("/tmp/hostprobe_var/");
        EXPECT_EQ(messageOf<IOException>([] { createDataDir(); }), refusal);
    });
    // The directory behind the link would pass with its mode of 0755, which leaves the link as the
    // ground for refusal.
    Sandbox().seedDir("/tmp/real", 0755).seedLink("/tmp/hostprobe_var", "/tmp/real").run([&] {
        chgDataDir("/tmp/hostprobe_var/");
        EXPECT_EQ(messageOf<IOException>([] { createDataDir(); }), refusal);
    });
    // Here the write permission for others is what counts, since they could replace the files
    // inside.
    Sandbox().seedDir("/tmp/hostprobe_var", 0777).run([&] {
        chgDataDir("/tmp/hostprobe_var/");
        EXPECT_EQ(messageOf<IOException>([] { createDataDir(); }), refusal);
    });
    // The counterpart to the refusals: an existing real directory with the caller's own uid and
    // mode 0755 is used.
    Sandbox().runAsNobody().seedDir("/tmp/hostprobe_var", 0755, 65534, 65534).run([&] {
        chgDataDir("/tmp/hostprobe_var/");
        EXPECT_NO_THROW(createDataDir());
    });
}

TEST(DataDir, Joined)
{
    // A null domain or host means that no file is seeded, while an empty string seeds an empty
    // file. Both must count as not joined.
    struct Case {
        const char* what;
        const char* domain;
        const char* host;
        bool marker;
        bool expected;
    } cases[] = {
        {"joined", "corp.example", "h1", false, true},
        {"join in progress", "corp.example", "h1", true, false},
        {"no domain", nullptr, "h1", false, false},
        {"empty host", "corp.example", "", false, false},
        {"no host", "corp.example", nullptr, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox sb;
        if (c.domain != nullptr) {
            sb.seed("/var/tolvenor/kset.domain", c.domain);
        }
        if (c.host != nullptr) {
            sb.seed("/var/tolvenor/kset.host", c.host);
        }
        if (c.marker) {
            // The marker is seeded empty, so its mere presence says that a join is under way and
            // overrides a complete domain and host.
            sb.seed("/var/tolvenor/KIV_DOMLINK_IN_PROGRESS", "");
        }
        const bool expected = c.expected;
        sb.run([expected] { EXPECT_EQ(joined(), expected); });
    }
}
