// krb5.conf rewritten through its temporary file: the backups, what a
// failure leaves behind, the file-creation mask, the switch that turns
// editing off, and what the driver asks of discovery.
#include "krb5/krb5conf_edit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "krb5/krb5cache.h"
#include "krb5/krb5conf_sections.h"
#include "runtime/configfiles.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"
#include "tests/krb5/unit/table_dc_lookup.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/unit/file_probe.h"
#include "tests/runtime/unit/temp_dir.h"
#include "tests/support/child.h"

namespace {

using vexo::Krb5ConfData;
using vexo::Props;
using vexo::test::modeOf;
using vexo::test::pathExists;
using vexo::test::RecordCapture;
using vexo::test::slurp;
using vexo::test::runInChild;
using vexo::test::ScratchDir;

// Drives the krb5.conf writer, the updater around it and the custom-file merge on paths inside a
// scratch directory, then compares file content, modes, backup names and recorded messages.
// writeKrb5Conf takes finished Krb5ConfData, while updateKrb5Conf gets its path and switches from
// Props and its KDCs from a TableDcLookup. Props and the file-creation mask belong to the whole
// process, so tests that change them run their body through runInChild. Where messages are
// counted, a RecordCapture has to be alive before the call under test, because the static count is
// asked afterwards.
const char EDIT_CHANNEL[] = "base.kerberos.krb5conf";

// Replaces the whole content, so a later backup can be compared with exactly this text. The
// unnamed stream is destroyed at the end of the statement, which flushes and closes the file
// before put returns; a named stream still open here could leave the writer reading an empty file.
void put(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// The default realm set here is what the writer puts out as "default_realm = EXAMPLE.COM", the
// text that TemporaryFileInTheWayIsReplaced searches for. Change the two together.
Krb5ConfData exampleData()
{
    Krb5ConfData data;
    vexo::setDefaultDomainRealm(data, "example.com", "EXAMPLE.COM");
    vexo::addDomainRealm(data, "EXAMPLE.COM", "dc1.example.com", false, true);
    return data;
}

// With no krb5.conf to save, the first write still leaves a ".1", and it is empty. Both files must
// end up with mode 0644 whatever mask the caller runs under, and neither ".2" nor ".tmp" may
// appear.
TEST(Krb5ConfWrite, MissingFileIsCreatedAndBecomesTheFirstBackup)
{
    runInChild([] {
        ScratchDir dir;
        const std::string path = dir.path() + "/krb5.conf";
        // A restrictive mask of the caller's is neither needed nor changed.
        ::umask(077);
        Krb5ConfData data = exampleData();
        vexo::writeKrb5Conf(data, path);
        // umask returns the mask it replaces, so this call reads what writeKrb5Conf left behind
        // while setting the same value again. Any other result would mean the writer changed the
        // mask and did not restore it.
        EXPECT_EQ(::umask(077), 077);
        EXPECT_EQ(data.confFile, path);
        // A plain create with 0644 under mask 077 would give 0600 (0644 & ~077), so this mode
        // shows that the mask did not decide the result.
        EXPECT_EQ(modeOf(path), 0644);
        EXPECT_EQ(slurp(path + ".1"), "");
        EXPECT_EQ(modeOf(path + ".1"), 0644);
        EXPECT_FALSE(pathExists(path + ".2"));
        EXPECT_FALSE(pathExists(path + ".tmp"));
        const std::string written = slurp(path);
        const size_t lib = written.find("[libdefaults]\n");
        const size_t dr = written.find("[domain_realm]\n");
        const size_t realms = written.find("[realms]\n");
        const size_t plugins = written.find("[plugins]\n");
        EXPECT_EQ(lib, 0u);
        EXPECT_LT(lib, dr);
        EXPECT_LT(dr, realms);
        EXPECT_LT(realms, plugins);
        // npos is the largest size_t, so a missing [plugins] would still pass the comparison
        // above, and this line rules that out. The other headers need no such check: each must be
        // smaller than the next position, which npos cannot be.
        EXPECT_NE(plugins, std::string::npos);
    });
}

// Follows the choice of backup name through five writes. A missing name is taken first, ".1"
// before ".2"; once both exist, the one whose status changed longer ago is overwritten. The old
// texts v0 to v4 therefore land in .1, .2, .1, .2 and, after the unlink, .1 again. The order of
// the writes is the test, since each step starts from the backups the previous one left.
TEST(Krb5ConfWrite, BackupsRotateByStatusChangeTime)
{
    runInChild([] {
        ScratchDir dir;
        const std::string path = dir.path() + "/krb5.conf";
        put(path, "# v0\n");
        Krb5ConfData data = exampleData();
        // Neither backup: ".1".
        vexo::writeKrb5Conf(data, path);
        EXPECT_EQ(slurp(path + ".1"), "# v0\n");
        EXPECT_FALSE(pathExists(path + ".2"));
        const std::string v1 = slurp(path);
        // Only ".1": the missing ".2".
        put(path, "# v1\n");
        // put has just replaced everything the first write produced, so the text saved now is "#
        // v1" alone. This also shows that the backup holds the file as it stood before the edit,
        // not the edited result.
        vexo::writeKrb5Conf(data, path);
        EXPECT_EQ(slurp(path + ".1"), "# v0\n");
        EXPECT_EQ(slurp(path + ".2"), "# v1\n");
        // Both: the one changed longer ago, ".1" here.
        put(path, "# v2\n");
        vexo::writeKrb5Conf(data, path);
        EXPECT_EQ(slurp(path + ".1"), "# v2\n");
        EXPECT_EQ(slurp(path + ".2"), "# v1\n");
        // Now ".2" is the older one.
        put(path, "# v3\n");
        vexo::writeKrb5Conf(data, path);
        EXPECT_EQ(slurp(path + ".1"), "# v2\n");
        EXPECT_EQ(slurp(path + ".2"), "# v3\n");
        // Only ".2": the missing ".1".
        ASSERT_EQ(unlink((path + ".1").c_str()), 0);
        put(path, "# v4\n");
        // The name that is left, ".2", must survive with v3, because a free name is preferred to
        // overwriting a backup.
        vexo::writeKrb5Conf(data, path);
        EXPECT_EQ(slurp(path + ".1"), "# v4\n");
        EXPECT_EQ(slurp(path + ".2"), "# v3\n");
        EXPECT_FALSE(pathExists(path + ".tmp"));
        // The first five characters are the old comment line, so text ahead of the first section
        // is carried over into the edited file.
        EXPECT_EQ(slurp(path).substr(0, 5), "# v4\n");
        (void)v1;
    });
}

// Whatever fails, the file and its backups stay as they were and no ".tmp"
// is left.
TEST(Krb5ConfWrite, FailuresChangeNothing)
{
    runInChild([] {
        ScratchDir dir;
        const std::string path = dir.path() + "/krb5.conf";
        Krb5ConfData data = exampleData();

        // A FIFO at the path: refused at once, never waited on.
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        try {
            vexo::writeKrb5Conf(data, path);
            ADD_FAILURE() << "a FIFO was taken for krb5.conf";
        } catch (const vexo::IOException& e) {
            EXPECT_STREQ(e.what(), "Kerberos config file not available");
        }
        EXPECT_FALSE(pathExists(path + ".tmp"));
        EXPECT_FALSE(pathExists(path + ".1"));
        // The FIFO has to go before put uses the same path: opening a FIFO for writing blocks
        // until a reader turns up, and there is none.
        ASSERT_EQ(unlink(path.c_str()), 0);

        // The backup cannot be made: directories hold both names.
        put(path, "# old\n");
        // Both names must be blocked, as one free name would be used and the write would succeed.
        // Renaming a regular file onto a directory fails with EISDIR, the code expected below. The
        // "keep" file inside shows afterwards that the directories were not emptied or swapped for
        // new ones.
        for (const char* suffix : {".1", ".2"}) {
            ASSERT_EQ(mkdir((path + suffix).c_str(), 0755), 0);
            put(path + suffix + "/keep", "x");
        }
        try {
            vexo::writeKrb5Conf(data, path);
            ADD_FAILURE() << "no failure";
        } catch (const vexo::IOException& e) {
            EXPECT_STREQ(e.what(), "cannot rename old Krb5 configuration file");
            EXPECT_EQ(e.rc(), EISDIR);
        }
        EXPECT_EQ(slurp(path), "# old\n");
        EXPECT_FALSE(pathExists(path + ".tmp"));
        for (const char* suffix : {".1", ".2"}) {
            EXPECT_EQ(slurp(path + suffix + "/keep"), "x");
            ASSERT_EQ(system(("rm -r '" + path + suffix + "'").c_str()), 0);
        }

        // The final rename fails: the file keeps its content.
        try {
            // Calling the last step directly with a temporary file that does not exist makes this
            // rename fail by itself with ENOENT. The message differs from the backup's by the word
            // "old", which tells the two failures apart.
            vexo::replaceKrb5Conf(path, dir.path() + "/no-such.tmp");
            ADD_FAILURE() << "no failure";
        } catch (const vexo::IOException& e) {
            EXPECT_STREQ(e.what(), "cannot rename Krb5 configuration file");
            EXPECT_EQ(e.rc(), ENOENT);
        }
        EXPECT_EQ(slurp(path), "# old\n");
    });
}

TEST(Krb5ConfWrite, TemporaryFileInTheWayIsReplaced)
{
    runInChild([] {
        ScratchDir dir;
        const std::string path = dir.path() + "/krb5.conf";
        put(path, "[libdefaults]\n");
        // A stale temporary file, and a link where it should be.
        ASSERT_EQ(symlink((dir.path() + "/elsewhere").c_str(), (path + ".tmp").c_str()), 0);
        Krb5ConfData data = exampleData();
        vexo::writeKrb5Conf(data, path);
        // The link points to a name that does not exist, so opening ".tmp" for writing through it
        // would create "elsewhere". Its absence shows that the link itself was removed or replaced
        // and not followed.
        EXPECT_FALSE(pathExists(dir.path() + "/elsewhere"));
        EXPECT_FALSE(pathExists(path + ".tmp"));
        EXPECT_NE(slurp(path).find("default_realm = EXAMPLE.COM"), std::string::npos);
    });
}

TEST(Krb5ConfUpdate, AutoEditOffLeavesEveryFileAlone)
{
    runInChild([] {
        // Asked before any property is put, so this is the answer without a setting: editing is
        // on.
        EXPECT_TRUE(vexo::defaultAutoEdit());
        ScratchDir dir;
        const std::string path = dir.path() + "/krb5.conf";
        put(path, "# mine\n");
        Props().put("agentrix.krb5.conf.file", path);
        Props().put("agentrix.krb5.autoedit", "false");
        vexo::test::TableDcLookup table;
        // The table could answer for this domain, so the empty "asked" list below means that the
        // switch is tested before discovery starts, not that discovery found nothing.
        table.add("example.com", vexo::SERVICE_KDC, "dc1.example.com", 88);
        RecordCapture capture(EDIT_CHANNEL);
        vexo::updateKrb5Conf("host.example.com", "example.com", "", {{"example.com", "S"}}, nullptr, nullptr);
        EXPECT_EQ(slurp(path), "# mine\n");
        EXPECT_FALSE(pathExists(path + ".1"));
        EXPECT_FALSE(pathExists(path + ".tmp"));
        EXPECT_TRUE(table.asked.empty());
        EXPECT_EQ(RecordCapture::count(
                      "krb5.conf file is not being edited because agentrix.krb5.autoedit is set to false."),
                  1u);
        // Together with the count above, this shows that the notice is the single record on the
        // channel, with no "Wrote" message after it.
        EXPECT_EQ(RecordCapture::take().size(), 1u);
    });
}

TEST(Krb5ConfUpdate, DiscoveryFlagsAndTheWrittenMessage)
{
    for (const bool anySite : {false, true}) {
        runInChild([anySite] {
            ScratchDir dir;
            const std::string path = dir.path() + "/krb5.conf";
            Props().put("agentrix.krb5.conf.file", path);
            Props().put("gp.mappers.domain_realm.file", dir.path() + "/none");
            Props().put("agentrix.krb5.conf.domain_realm.anysite", anySite ? "true" : "false");
            vexo::test::TableDcLookup table;
            table.add("example.com", vexo::SERVICE_KDC, "dc1.example.com", 88);
            RecordCapture capture(EDIT_CHANNEL);
            vexo::updateKrb5Conf("host.example.com", "example.com", "", {{"example.com", "S"}, {"b.org", "T"}},
                                 nullptr, nullptr);
            ASSERT_EQ(table.asked.size(), 2u);
            for (const auto& [type, flags] : table.asked) {
                EXPECT_EQ(type, vexo::SERVICE_KDC);
                // The anysite setting adds 128 to the flags and keeps the 1: 128 + 1 = 129. Both
                // lookups of a run must carry the same value.
                EXPECT_EQ(flags, anySite ? 129 : 1);
            }
            EXPECT_EQ(RecordCapture::count("Wrote " + path), 1u);
            EXPECT_EQ(RecordCapture::count("Can not get KDC for the domain 'b.org'"), 1u);
        });
    }
}

TEST(Krb5ConfCustom, UnreadableCustomListLeavesTheFileAndNoTemporary)
{
    runInChild([] {
        ScratchDir dir;
        const std::string path = dir.path() + "/krb5.conf";
        put(path, "[libdefaults]\n x = y\n");
        Props().put("agentrix.krb5.conf.file.custom", "file:" + dir.path() + "/missing.conf");
        RecordCapture capture(EDIT_CHANNEL);
        // An unreadable custom file has to be noticed before anything is replaced: krb5.conf keeps
        // its text, no backup is made and no ".tmp" stays.
        vexo::updateKrb5ConfCustom(Krb5ConfData(), path, "file:" + dir.path() + "/missing.conf");
        EXPECT_EQ(slurp(path), "[libdefaults]\n x = y\n");
        EXPECT_FALSE(pathExists(path + ".tmp"));
        EXPECT_FALSE(pathExists(path + ".1"));
        EXPECT_EQ(RecordCapture::count("Cannot read the specified custom krb5.conf: file:" + dir.path() +
                                       "/missing.conf. Please check if the file exists, is not empty and is "
                                       "root-owned."),
                  1u);
        // No krb5.conf at all.
        RecordCapture again(EDIT_CHANNEL);
        // The expected message is about krb5.conf itself and not about the custom name "x", and no
        // temporary file may appear beside the absent path.
        vexo::updateKrb5ConfCustom(Krb5ConfData(), dir.path() + "/absent.conf", "x");
        EXPECT_EQ(RecordCapture::count("krb5.conf does not exist. Unable to merge the custom file into krb5.conf"),
                  1u);
        EXPECT_FALSE(pathExists(dir.path() + "/absent.conf.tmp"));
    });
}

// The custom lines as the list reader gives them, merged section by section.
TEST(Krb5ConfCustom, SectionOperations)
{
    // The keyword "a" is there twice on purpose: both lines must be added, so the merge may not
    // treat the second as a repeat of the first. [logging] has no section here, which is what the
    // replaceSectionCustom case needs.
    const std::vector<std::string> custom = {"[libdefaults]", "forwardable = true", "a = 1", "a = 2",
                                             "[realms]",      "R.ORG = {",          "x = 1", "}"};
    // The three operations share one signature, so a plain function pointer can hold any of them.
    // The input is the section's text after its header, and the header is passed separately. An
    // operation that stops at the next header returns it in line with eof false; one that runs out
    // of input returns an empty line and eof true.
    struct Case {
        const char* name;
        void (*op)(const Krb5ConfData&, const std::vector<std::string>&, std::istream&, std::ostream&,
                   std::string&, const std::string&, bool&);
        const char* header;
        std::string input;
        std::string out;
        std::string line;
        bool eof;
    } cases[] = {
        {"two custom lines with one new keyword are both added", vexo::updateLibDefaultsOrDomainRealmSectionCustom,
         "[libdefaults]", " b = 0\n[next]\n", " b = 0\n forwardable = true\n a = 1\n a = 2\n", "[next]", false},
        {"replaced section without a custom one keeps only its header", vexo::replaceSectionCustom, "[logging]",
         " default = SYSLOG\n", "", "", true},
        {"an indented closing line closes the block", vexo::updateRealmsSectionCustom, "[realms]",
         "R.ORG = {\n y = 2\n  }\nS.ORG = {\n}\n", "R.ORG = {\n y = 2\n x = 1\n  }\nS.ORG = {\n}\n", "", true},
        {"a block cut by the next header is closed", vexo::updateRealmsSectionCustom, "[realms]",
         "S.ORG = {\n z = 1\n[kdc]\n", "S.ORG = {\n z = 1\n}\nR.ORG = {\n x = 1\n}\n", "[kdc]", false},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.input);
        std::ostringstream out;
        std::string line;
        bool eof = false;
        // In the realms cases a block found in the file gets its custom lines just before its
        // closing line, which is kept as written, so "x = 1" precedes "  }". A realm missing from
        // the file is added as a whole block at the end, after any block cut short by the next
        // header has been closed.
        c.op(Krb5ConfData(), custom, in, out, line, c.header, eof);
        EXPECT_EQ(out.str(), c.out) << c.name;
        EXPECT_EQ(line, c.line) << c.name;
        EXPECT_EQ(eof, c.eof) << c.name;
    }
}

// Among the values tried, just the exact "KCM" selects the KCM cache. An unset property,
// lower-case "kcm" and another cache type such as MEMORY all fall back to CCACHE_FILE and raise
// nothing.
TEST(Krb5CCache, ConfiguredTypeIsExactlyKcm)
{
    runInChild([] {
        EXPECT_EQ(vexo::getConfiguredCCacheType(), vexo::CCACHE_FILE);
        Props().put("krb5.cache.type", "KCM");
        EXPECT_EQ(vexo::getConfiguredCCacheType(), vexo::CCACHE_KCM);
        Props().put("krb5.cache.type", "kcm");
        EXPECT_EQ(vexo::getConfiguredCCacheType(), vexo::CCACHE_FILE);
        Props().put("krb5.cache.type", "MEMORY");
        EXPECT_EQ(vexo::getConfiguredCCacheType(), vexo::CCACHE_FILE);
    });
}

TEST(Krb5CCache, DirectoryCheckWithoutRoot)
{
    RecordCapture capture("base.kerberos.krb5cache");
    EXPECT_TRUE(vexo::IsKrb5CCacheDirValid("/tmp"));
    // The mode is logged in octal with its file type bits: 040000 for a directory, 01000 for the
    // sticky bit and 0777 for the permissions give 41777. The test thus relies on the machine's
    // /tmp having the usual mode.
    EXPECT_EQ(RecordCapture::count("The configured kerberos ccache directory mode is 41777"), 1u);
    EXPECT_FALSE(vexo::IsKrb5CCacheDirValid("/no-such-ccache-dir"));
    EXPECT_EQ(RecordCapture::count("Invalid kerberos ccache directory: the directory /no-such-ccache-dir does not exist"),
              1u);
    // Root's, but no sticky bit and not writable by all.
    EXPECT_FALSE(vexo::IsKrb5CCacheDirValid("/etc"));
    EXPECT_EQ(RecordCapture::count("Invalid kerberos ccache directory: the directory /etc is not world writable"), 1u);
}

// Refused paths (checks on) leave their keys out, with the WARN texts;
// without the checks the DIAG lines say so.
TEST(Krb5ConfLibDefaults, RefusedCCacheDirectoryAndSocketPath)
{
    runInChild([] {
        Props().put("agentrix.krb5.ccache.dir", "/no-such-ccache-dir");
        Props().put("agentrix.krb5.ccache.dir.secure.usable.check", "true");
        Props().put("krb5.conf.kcm.socket.path", "/no-such-dir/kcm");
        Props().put("krb5.conf.kcm.socket.path.secure.usable.check", "true");
        RecordCapture capture(EDIT_CHANNEL);
        // The section already holds both keys with older values. A refused path must remove those
        // lines as well as write no new ones, or libkrb5 would go on using the old settings while
        // the log speaks of a fallback to the default.
        std::istringstream in(" default_ccache_name = FILE:/x/krb5cc\n kcm_socket = \"/y\"\n");
        std::ostringstream out;
        std::string line;
        bool eof = false;
        vexo::updateLibDefaultsSection(exampleData(), in, out, line, eof);
        EXPECT_EQ(out.str().find("default_ccache_name"), std::string::npos) << out.str();
        EXPECT_EQ(out.str().find("kcm_socket"), std::string::npos) << out.str();
        EXPECT_EQ(RecordCapture::count("Configured kerberos ccache directory /no-such-ccache-dir does not meet "
                                       "security requirements. Fall back to use system default ccache directory"),
                  1u);
        EXPECT_EQ(RecordCapture::count("The configured kcm socket path /no-such-dir/kcm is invalid, fall back to use "
                                       "default socket path"),
                  1u);
    });
}

}  // namespace
