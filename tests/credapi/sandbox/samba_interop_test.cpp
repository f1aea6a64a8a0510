// The machine-secret synchronisation on a member configuration of Debian's
// Samba: the join status, the secrets written through libtdb and through
// `net`, what Samba then reads, and the log kept free of the password.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "credapi/libtdbso.h"
#include "credapi/samba_info.h"
#include "credapi/samba_interop.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"
#include "tests/credapi/support/credapi_test_util.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/sandbox.h"

namespace vexo::test {
namespace {

// Runs LibTdb and SambaInterop in a sandbox, partly over Debian's Samba and partly over a canned
// helper script. The SambaInterop constructor probes Samba and settles joinStatus; syncPassword
// then writes the machine password when the status is 5, through libtdb or through net as
// samba.interop.uselibtdb decides. The results are read back with tdbdump or Samba's Python
// bindings, so the code under test does not merely confirm itself. Properties have to be set
// before the object is made, and the shared state is the secrets.tdb named below.
const char* const kPrivate = "/var/lib/vexo-samba/private";
const char* const kSecrets = "/var/lib/vexo-samba/private/secrets.tdb";
// The ampersand and the single quote would be changed by a shell, so an intact value shows that
// none handled it. The length is 21 characters, which the "<21 bytes>" log texts rely on.
const char* const kNewPassword = "N3w-Machine&Pass'word";

// Security mode, realm and NetBIOS name are chosen to give join status 5 for "example.test" and
// "client". The private directory must stay equal to kPrivate, as kSecrets lies below it.
const std::string kMember = "[global]\n"
                            "\tworkgroup = EXAMPLE\n"
                            "\trealm = example.test\n"
                            "\tsecurity = ADS\n"
                            "\tnetbios name = CLIENT\n"
                            "\tprivate dir = /var/lib/vexo-samba/private\n"
                            "\tlock directory = /var/lib/vexo-samba/lock\n"
                            "\tstate directory = /var/lib/vexo-samba/state\n"
                            "\tcache directory = /var/lib/vexo-samba/cache\n";

// Debian's Samba as a member of EXAMPLE, probed through the shipped helper.
Sandbox member()
{
    // The directories seeded here are the ones kMember names, so a path changed there has to be
    // changed here too.
    Sandbox box;
    box.overlay("/usr/share")
        .seed(SAMBA_INFO_SCRIPT, readWhole(SAMBA_INFO_SH), 0755)
        .seed("/etc/samba/smb.conf", kMember)
        .seedDir(kPrivate, 0700)
        .seedDir("/var/lib/vexo-samba/lock")
        .seedDir("/var/lib/vexo-samba/state")
        .seedDir("/var/lib/vexo-samba/cache");
    return box;
}

// Records through python3-tdb: the domain SID and a first machine password,
// which `net changesecretpw` requires.
void seedSecrets(const std::string& password)
{
    // Values are stored as Samba keeps them: the password with a closing zero byte, the time as a
    // low and a high 32-bit word, little-endian, and the channel type in four bytes. The SID
    // record is 8 + 16 + 44 = 68 bytes, with room for fifteen sub-authorities of which four are
    // filled.
    const std::string script =
        "import os, struct, time, tdb, sys\n"
        "db = tdb.Tdb('" + std::string(kSecrets) + "', 0, tdb.DEFAULT, os.O_RDWR | os.O_CREAT, 0o600)\n"
        "db[b'SECRETS/SID/EXAMPLE'] = bytes([1, 4, 0, 0, 0, 0, 0, 5]) + struct.pack('<IIII', 21, 1, 2, 3) + "
        "bytes(44)\n"
        "db[b'SECRETS/MACHINE_PASSWORD/EXAMPLE'] = sys.argv[1].encode() + b'\\0'\n"
        "db[b'SECRETS/MACHINE_LAST_CHANGE_TIME/EXAMPLE'] = struct.pack('<II', 1600000000, 0)\n"
        "db[b'SECRETS/MACHINE_SEC_CHANNEL_TYPE/EXAMPLE'] = struct.pack('<I', 2)\n"
        "db.close()\n";
    {
        std::ofstream("/tmp/seed-secrets.py") << script;
    }
    int status = 0;
    // The password is placed between single quotes for the shell, so it must not contain one
    // itself; kNewPassword could not be seeded this way.
    const std::string out = shell("/usr/bin/python3 /tmp/seed-secrets.py '" + password + "'", &status, true);
    ASSERT_EQ(status, 0) << out;
}

std::string dumpKey(const std::string& key)
{
    // tdbdump prints a byte that is not printable as a backslash and two hex digits, so the
    // closing zero of a password shows up as \00 in the expected values.
    return shell("/usr/bin/tdbdump -k '" + key + "' " + kSecrets);
}

// The password Samba's own credentials code reads for the machine account.
std::string sambaMachinePassword()
{
    // The quoted PY marker keeps the shell from expanding anything in the script, and end=''
    // leaves out the newline, so the output can be compared with the password directly.
    return shell("/usr/bin/python3 - <<'PY'\n"
                 "from samba.param import LoadParm\n"
                 "from samba.credentials import Credentials\n"
                 "lp = LoadParm(); lp.load('/etc/samba/smb.conf')\n"
                 "c = Credentials(); c.guess(lp); c.set_machine_account(lp)\n"
                 "print(c.get_password(), end='')\n"
                 "PY");
}

bool anyRecordHolds(const std::string& secret)
{
    // Both callers do their count checks before they come here, an order that works whether or not
    // take empties the capture.
    for (const std::string& record : RecordCapture::take()) {
        if (record.find(secret) != std::string::npos)
            return true;
    }
    return false;
}

TEST(SambaSecrets, SetMachineInfoOnANewDatabase)
{
    member().run([] {
        LibTdb lib("");
        ASSERT_TRUE(lib.isLoaded()) << "found through the probe";
        // No database exists yet, so this call also has to create the file; the mode 0600 checked
        // at the end is the one it was created with.
        ASSERT_EQ(lib.setMachineInfo(kSecrets, "EXAMPLE", "Fresh-Pass1", 2), 0);
        EXPECT_EQ(dumpKey("SECRETS/MACHINE_PASSWORD/EXAMPLE"), "Fresh-Pass1\\00");
        EXPECT_EQ(dumpKey("SECRETS/MACHINE_SEC_CHANNEL_TYPE/EXAMPLE"), "\\02\\00\\00\\00");
        const std::string when = dumpKey("SECRETS/MACHINE_LAST_CHANGE_TIME/EXAMPLE");
        // A zero byte takes three characters in the dump, so four of them at the very end take 12.
        // That shows the high word of the 64-bit time to be zero.
        EXPECT_EQ(when.size() - when.rfind("\\00\\00\\00\\00"), 12U) << "bytes 4-7 zero: " << when;
        struct stat st {};
        ASSERT_EQ(stat(kSecrets, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600U);
    });
}

TEST(SambaSecrets, GetMachineInfoReadsWhatPythonWrote)
{
    member().run([] {
        seedSecrets("Py-Written9");
        LibTdb lib("");
        char buffer[64] = {};
        std::uint32_t length = 0;
        std::uint64_t when = 0;
        std::uint32_t channel = 0;
        ASSERT_EQ(lib.getMachineInfo(kSecrets, "EXAMPLE", buffer, 64, &length, &when, &channel), 0);
        // The length counts the stored zero byte: 11 characters and the terminator give 12, which
        // is why the expected string is built with an explicit length.
        EXPECT_EQ(std::string(buffer, length), std::string("Py-Written9\0", 12));
        // The two words written by Python, 1600000000 and 0, come back as one 64-bit number.
        EXPECT_EQ(when, 1600000000U);
        EXPECT_EQ(channel, 2U);
    });
}

TEST(SambaSecrets, FailedStoreLeavesTheDatabaseAsItWas)
{
    member().run([] {
        seedSecrets("Before-1");
        // The whole database is dumped, not one key, so a password stored without its matching
        // time or channel type would show as a difference.
        const std::string before = shell(std::string("/usr/bin/tdbdump ") + kSecrets);
        Props().put("samba.libtdb.path", TDB_DOUBLE_PLAIN);
        // The test library takes its instruction from the environment, so this has to be set
        // before the store is tried.
        setenv("VEXO_TDB_DOUBLE_FAIL_STORE", "2", 1);
        LibTdb lib("");
        EXPECT_EQ(lib.setMachineInfo(kSecrets, "EXAMPLE", "After-2", 2), 4);
        EXPECT_EQ(shell(std::string("/usr/bin/tdbdump ") + kSecrets), before);
    });
}

// One row of the join table: the property and the helper output that go in, and the status, its
// text and whether the helper is run at all.
struct JoinCase {
    const char* sync;  // "agentrix.samba.sync", nullptr: unset
    const char* version;
    const char* config;
    int status;
    const char* text;
    bool probed;
};

TEST(SambaInteropJoin, StatusTable)
{
    // The rows follow the order of the checks, and a row gets past those before its own. "No" ends
    // with status 0 although a usable version is offered, "maybe" does not switch the feature off,
    // and 2.2.8 counts as no Samba. Case is ignored: "Example.Test" passes as our realm, so
    // OTHERHOST is what gives 4, and "Client" matches "client" for 5.
    const JoinCase cases[] = {
        {"No", "Version 4.17.12\n", "", 0, "Samba interoperability is disabled in tolvenor.conf", false},
        {"maybe", "", "", 1, "Samba is not detected or not installed", true},
        {nullptr, "Version 2.2.8\n", "", 1, "Samba is not detected or not installed", true},
        {nullptr, "Version 4.17.12\n", "\trealm = EXAMPLE.TEST\n\tnetbios name = CLIENT\n", 2,
         "Samba is not joined to an AD domain", true},
        {nullptr, "Version 4.17.12\n", "\tsecurity = ADS\n\trealm = OTHER.TEST\n\tnetbios name = CLIENT\n", 3,
         "Samba is joined to a different AD domain", true},
        {nullptr, "Version 4.17.12\n", "\tsecurity = ADS\n\trealm = Example.Test\n\tnetbios name = OTHERHOST\n", 4,
         "Samba is joined to our AD domain using a different MACHINE account", true},
        {"yes", "Version 3.0.28\n", "\tsecurity = ADS\n\trealm = example.test\n\tnetbios name = Client\n", 5,
         "Samba is joined to our AD domain and we share its MACHINE account", true},
    };
    for (const JoinCase& c : cases) {
        SCOPED_TRACE(c.text);
        // The canned helper appends its option to a file when it runs, so the file records both
        // the calls and their order: "-b -v -c " for a full probe.
        const std::string recorder = "printf '%s ' \"$2\" >> /var/lib/vexo-calls\n";
        Sandbox box;
        box.overlay("/usr/share").seed(SAMBA_INFO_SCRIPT,
                                       cannedHelper(c.version, "   PRIVATE_DIR: /nowhere\n", c.config, recorder),
                                       0755);
        box.run([&] {
            RecordCapture capture("samba.interop", Logger::DEBUG);
            if (c.sync != nullptr)
                Props().put("agentrix.samba.sync", c.sync);
            SambaInterop samba("example.test", "client", "");
            EXPECT_EQ(samba.joinStatus, c.status);
            EXPECT_STREQ(samba.joinStatusText(), c.text);
            EXPECT_EQ(readWhole("/var/lib/vexo-calls"), c.probed ? "-b -v -c " : "");
            // The build output has no LIBDIR line, so no library can be located and the attempted
            // write ends in an exception. The return leaves this lambda, and the loop goes on with
            // the next row.
            if (c.status == 5) {
                // Shared: the write is tried (this canned Samba has no tdb library).
                EXPECT_THROW(samba.syncPassword("unused-password"), IOException);
                EXPECT_EQ(RecordCapture::count("SambaInterop::setPassword: Entry"), 1U);
                return;
            }
            // For status 0 to 4 the call must come back without an exception, since there is no
            // shared machine account to update.
            samba.syncPassword("unused-password");
            if (!c.probed) {
                EXPECT_EQ(RecordCapture::count("The agentrix.samba.sync is set to false in tolvenor.conf, skipped "
                                               "password synchronization with samba."),
                          1U);
            }
            if (c.status >= 2) {
                EXPECT_EQ(RecordCapture::count(std::string("INFO  samba.interop Samba Join Status = ") + c.text), 1U);
            }
            // The "Entry" record begins with this same text, so a count of zero shows that the
            // write was not even started.
            EXPECT_EQ(RecordCapture::count("SambaInterop::setPassword"), 0U) << "status 5 only";
        });
    }
}

TEST(SambaInteropJoin, StatusTextAboveFive)
{
    Sandbox().run([] {
        // With synchronisation off the constructor needs no Samba, so a bare sandbox will do; the
        // status is then overwritten with a value past the last known one, 5.
        Props().put("agentrix.samba.sync", "false");
        SambaInterop samba("example.test", "client", "");
        samba.joinStatus = 6;
        EXPECT_STREQ(samba.joinStatusText(), "<No Samba Join Status String Available>");
    });
}

TEST(SambaInteropSync, ThroughLibTdb)
{
    member().run([] {
        seedSecrets("Old-Pass-0");
        RecordCapture capture("samba", Logger::TRACE);
        // The realm is given in capitals and the host in small letters, the reverse of the
        // configuration, and status 5 is still expected.
        SambaInterop samba("EXAMPLE.TEST", "client", "");
        ASSERT_EQ(samba.joinStatus, 5);
        samba.syncPassword(kNewPassword);
        EXPECT_EQ(dumpKey("SECRETS/MACHINE_PASSWORD/EXAMPLE"), std::string(kNewPassword) + "\\00");
        EXPECT_EQ(dumpKey("SECRETS/MACHINE_SEC_CHANNEL_TYPE/EXAMPLE"), "\\02\\00\\00\\00");
        EXPECT_NE(dumpKey("SECRETS/MACHINE_LAST_CHANGE_TIME/EXAMPLE"), "\\00/^\\FA_\\00\\00\\00\\00");
        // The dump above ends in a zero byte but getPassword returns the text without it.
        EXPECT_EQ(samba.getPassword(), kNewPassword);
        EXPECT_EQ(RecordCapture::count("SambaInterop change password by libtdb: <21 bytes>"), 1U);
        EXPECT_EQ(RecordCapture::count("SambaInterop::getPassword Returns: <21 bytes>"), 1U);
        EXPECT_EQ(RecordCapture::count("SambaInterop::setPassword: Success"), 1U);
        // The capture runs at TRACE, so the most detailed records are searched for the password
        // too.
        EXPECT_FALSE(anyRecordHolds(kNewPassword));
    });
}

TEST(SambaInteropSync, ThroughNetAsAnArgumentVector)
{
    member().run([] {
        seedSecrets("Old-Pass-0");
        RecordCapture capture("samba", Logger::TRACE);
        // Selects the net program instead of libtdb for the write.
        Props().put("samba.interop.uselibtdb", "false");
        SambaInterop samba("example.test", "CLIENT", "");
        ASSERT_EQ(samba.joinStatus, 5);
        samba.syncPassword(kNewPassword);
        EXPECT_EQ(samba.getPassword(), kNewPassword);
        // The logged command ends in -i, with which net reads the password from standard input; it
        // therefore appears neither among the arguments nor in this record.
        EXPECT_EQ(RecordCapture::count(
                      "SambaInterop change password by command line: <21 bytes> -> /usr/bin/net changesecretpw -f -i"),
                  1U);
        EXPECT_FALSE(anyRecordHolds(kNewPassword));
        // net keeps its own records beside the three.
        EXPECT_FALSE(dumpKey("SECRETS/MACHINE_DOMAIN_INFO/EXAMPLE").empty());
    });
}

TEST(SambaInteropSync, NetFailureAndUnsafeProgram)
{
    // No SID record: net refuses with exit status 1.
    member().run([] {
        Props().put("samba.interop.uselibtdb", "false");
        SambaInterop samba("example.test", "client", "");
        try {
            samba.syncPassword(kNewPassword);
            ADD_FAILURE() << "net succeeded";
        } catch (const SystemException& error) {
            // The exit status of net is reported twice, in the text and as the code of the
            // exception.
            EXPECT_STREQ(error.what(), "SambaInterop::setPassword: command failed with exit code 1");
            EXPECT_EQ(error.rc(), 1);
        }
    });
    // A BINDIR with shell characters is never run.
    const std::string build = "   BINDIR: /usr/bin; touch /tmp/x\n   PRIVATE_DIR: /var/lib/vexo-samba/private\n";
    const std::string config = "\tworkgroup = EXAMPLE\n\tsecurity = ADS\n\trealm = EXAMPLE.TEST\n"
                               "\tnetbios name = CLIENT\n";
    Sandbox box;
    box.overlay("/usr/share").seed(SAMBA_INFO_SCRIPT, cannedHelper("Version 4.17.12\n", build, config), 0755);
    box.run([] {
        Props().put("samba.interop.uselibtdb", "false");
        SambaInterop samba("example.test", "client", "");
        // Status 5 has to be reached first, or syncPassword would return before it looks at the
        // program path.
        ASSERT_EQ(samba.joinStatus, 5);
        try {
            samba.syncPassword(kNewPassword);
            ADD_FAILURE() << "an unsafe program ran";
        } catch (const SystemException& error) {
            // The program is BINDIR with "/net" added, so the message shows the directory text
            // unchanged, followed by /net.
            EXPECT_STREQ(error.what(), "SambaInterop::setPassword: unsafe program /usr/bin; touch /tmp/x/net");
            EXPECT_EQ(error.rc(), 1);
        }
        EXPECT_FALSE(std::filesystem::exists("/tmp/x"));
    });
}

TEST(SambaInteropSync, LibraryMissingRaisesAndNetIsNotTried)
{
    member().run([] {
        seedSecrets("Old-Pass-0");
        Props().put("samba.libtdb.path", "/nowhere/libtdb.so.1");
        SambaInterop samba("example.test", "client", "");
        try {
            samba.syncPassword(kNewPassword);
            ADD_FAILURE() << "no exception";
        } catch (const IOException& error) {
            // rfind with position 0 tests for a prefix; the rest of the message depends on the
            // loader's own error text.
            EXPECT_EQ(std::string(error.what()).rfind("SambaInterop::setPassword failed: ", 0), 0U) << error.what();
            EXPECT_EQ(error.rc(), -1);
        }
        try {
            samba.getPassword();
            ADD_FAILURE() << "no exception";
        } catch (const IOException& error) {
            EXPECT_EQ(std::string(error.what()).rfind("SambaInterop::getPassword  failed: ", 0), 0U) << error.what();
        }
        // The seeded records are enough for net to succeed, so the old password still being there
        // shows that it was not used as a fallback.
        EXPECT_EQ(dumpKey("SECRETS/MACHINE_PASSWORD/EXAMPLE"), "Old-Pass-0\\00");
    });
}

// After `net changesecretpw` the database also holds the domain-info record;
// a write through libtdb must still be what Samba reads.
TEST(SambaInteropSync, SambaReadsTheTdbWriteAfterNetWroteDomainInfo)
{
    member().run([] {
        seedSecrets("Old-Pass-0");
        int status = 0;
        const std::string out = shell("printf 'Net-Written-1\\n' | /usr/bin/net changesecretpw -f -i", &status, true);
        ASSERT_EQ(status, 0) << out;
        ASSERT_FALSE(dumpKey("SECRETS/MACHINE_DOMAIN_INFO/EXAMPLE").empty());
        // This confirms that Samba reads the value net wrote, so the last check can tell a new
        // value from an old one.
        ASSERT_EQ(sambaMachinePassword(), "Net-Written-1");
        SambaInterop samba("example.test", "client", "");
        // Without the samba.interop.uselibtdb property the write goes through libtdb.
        samba.syncPassword(kNewPassword);
        EXPECT_EQ(sambaMachinePassword(), kNewPassword);
    });
}

}  // namespace
}  // namespace vexo::test
