// LibTdb over test libraries that forward to Debian's libtdb: the helper
// entry points first, the plain tdb calls otherwise, the result codes of the
// record operations, and the machine-account records as written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "credapi/libtdbso.h"
#include "runtime/properties.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"

namespace vexo::test {
namespace {

namespace fs = std::filesystem;

const char* const kRealLibTdb = "libtdb.so.1";

class LibTdbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/credapi-tdb-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        db = dir + "/secrets.tdb";
        callLog = dir + "/calls";
        setenv("VEXO_TDB_DOUBLE_LOG", callLog.c_str(), 1);
        unsetenv("VEXO_TDB_DOUBLE_FAIL_STORE");
    }
    void TearDown() override
    {
        unsetenv("VEXO_TDB_DOUBLE_LOG");
        fs::remove_all(dir);
    }
    std::vector<std::string> calls() const
    {
        std::vector<std::string> out;
        std::ifstream in(callLog);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    // Stores raw records through the real library.
    void store(const std::vector<std::pair<std::string, std::string>>& records)
    {
        LibTdb lib(kRealLibTdb);
        ASSERT_TRUE(lib.isLoaded());
        ASSERT_EQ(lib.open(db.c_str(), O_RDWR | O_CREAT, 0600), 0);
        for (const auto& [key, value] : records)
            ASSERT_EQ(lib.write(key.c_str(), value.data(), static_cast<std::uint32_t>(value.size())), 0);
        ASSERT_EQ(lib.close(), 0);
    }

    std::string dir;
    std::string db;
    std::string callLog;
};

TEST_F(LibTdbTest, HelperEntryPointsTakePrecedence)
{
    LibTdb lib(TDB_DOUBLE_HELPERS);
    ASSERT_TRUE(lib.isLoaded());
    EXPECT_EQ(lib.getPath(), TDB_DOUBLE_HELPERS);
    EXPECT_EQ(lib.setMachineInfo(db.c_str(), "EXAMPLE", "s3cret", 2), 0);
    char buffer[64] = {};
    std::uint32_t length = 0;
    std::uint64_t when = 0;
    std::uint32_t channel = 0;
    EXPECT_EQ(lib.getMachineInfo(db.c_str(), "EXAMPLE", buffer, 64, &length, &when, &channel), 0);
    EXPECT_EQ(std::string(buffer, length), "helper-secret");
    EXPECT_EQ(calls(), (std::vector<std::string>{"libtdb_set_machineinfo " + db + " EXAMPLE 6 2",
                                                 "libtdb_get_machineinfo " + db + " EXAMPLE 64"}))
        << "no plain tdb call, no record formatted here";
    EXPECT_FALSE(fs::exists(db));
}

TEST_F(LibTdbTest, PlainPathWritesTheThreeRecordsInOneTransaction)
{
    {
        LibTdb lib(TDB_DOUBLE_PLAIN);
        const std::time_t before = std::time(nullptr);
        ASSERT_EQ(lib.setMachineInfo(db.c_str(), "EXAMPLE", "s3cret", 2), 0);
        char buffer[64] = {};
        std::uint32_t length = 0;
        std::uint64_t when = 0;
        std::uint32_t channel = 0;
        ASSERT_EQ(lib.getMachineInfo(db.c_str(), "EXAMPLE", buffer, 64, &length, &when, &channel), 0);
        EXPECT_EQ(length, 7U);
        EXPECT_EQ(std::string(buffer, length), std::string("s3cret\0", 7));
        EXPECT_GE(static_cast<std::time_t>(when), before);
        EXPECT_LE(static_cast<std::time_t>(when), std::time(nullptr));
        EXPECT_EQ(channel, 2U);
    }
    EXPECT_EQ(calls(), (std::vector<std::string>{"tdb_open", "tdb_transaction_start", "tdb_store", "tdb_store",
                                                 "tdb_store", "tdb_transaction_commit", "tdb_close", "tdb_open",
                                                 "tdb_fetch", "tdb_fetch", "tdb_fetch", "tdb_close"}));
    struct stat st {};
    ASSERT_EQ(stat(db.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600U);
}

TEST_F(LibTdbTest, FailedStoreCancelsTheTransaction)
{
    store({{"SECRETS/MACHINE_PASSWORD/EXAMPLE", std::string("old\0", 4)}});
    setenv("VEXO_TDB_DOUBLE_FAIL_STORE", "2", 1);
    {
        LibTdb lib(TDB_DOUBLE_PLAIN);
        EXPECT_EQ(lib.setMachineInfo(db.c_str(), "EXAMPLE", "new", 2), 4);
    }
    unsetenv("VEXO_TDB_DOUBLE_FAIL_STORE");
    LibTdb lib(kRealLibTdb);
    char buffer[64] = {};
    std::uint32_t length = 0;
    std::uint64_t when = 0;
    std::uint32_t channel = 0;
    EXPECT_EQ(lib.getMachineInfo(db.c_str(), "EXAMPLE", buffer, 64, &length, &when, &channel), 7)
        << "no time record was left behind";
    EXPECT_EQ(std::string(buffer, length), std::string("old\0", 4)) << "the password is the old one";
}

TEST_F(LibTdbTest, ResultCodes)
{
    const std::string pw64(63, 'p');
    store({{"SECRETS/MACHINE_PASSWORD/FULL", pw64 + '\0'},
           {"SECRETS/MACHINE_LAST_CHANGE_TIME/FULL", std::string("\x10\x20\x30\x40\0\0\0\0", 8)},
           {"SECRETS/MACHINE_SEC_CHANNEL_TYPE/FULL", std::string("\x02\0\0\0", 4)},
           {"SECRETS/MACHINE_PASSWORD/LONG", pw64 + std::string("x\0", 2)},
           {"SECRETS/MACHINE_PASSWORD/NOTYPE", std::string("pw\0", 3)},
           {"SECRETS/MACHINE_LAST_CHANGE_TIME/NOTYPE", std::string(8, '\0')}});
    LibTdb lib(TDB_DOUBLE_PLAIN);
    char buffer[65] = {};
    std::uint32_t length = 0;
    std::uint64_t when = 0;
    std::uint32_t channel = 0;
    EXPECT_EQ(lib.getMachineInfo(db.c_str(), "FULL", buffer, 64, &length, &when, &channel), 0);
    EXPECT_EQ(length, 64U);
    EXPECT_EQ(when, 0x40302010U);
    EXPECT_EQ(channel, 2U);
    EXPECT_EQ(lib.getMachineInfo(db.c_str(), "LONG", buffer, 64, &length, &when, &channel), 5);
    EXPECT_EQ(length, 65U);
    EXPECT_EQ(lib.getMachineInfo(db.c_str(), "NOTYPE", buffer, 64, &length, &when, &channel), 7);
    EXPECT_EQ(lib.getMachineInfo(db.c_str(), "ABSENT", buffer, 64, &length, &when, &channel), 7);
    EXPECT_EQ(lib.getMachineInfo((dir + "/missing.tdb").c_str(), "FULL", buffer, 64, &length, &when, &channel), 1);
    EXPECT_FALSE(fs::exists(dir + "/missing.tdb")) << "reading creates nothing";
    EXPECT_EQ(lib.getMachineInfo("", "FULL", buffer, 64, &length, &when, &channel), 6);
    EXPECT_EQ(lib.getMachineInfo(db.c_str(), "", buffer, 64, &length, &when, &channel), 6);
    EXPECT_EQ(lib.getMachineInfo(db.c_str(), "FULL", nullptr, 64, &length, &when, &channel), 6);
    std::filesystem::remove(callLog);
    EXPECT_EQ(lib.setMachineInfo(db.c_str(), "FULL", "", 2), 6);
    EXPECT_EQ(lib.setMachineInfo(nullptr, "FULL", "pw", 2), 6);
    EXPECT_TRUE(calls().empty()) << "nothing opened";
    EXPECT_EQ(lib.close(), 2) << "nothing open";
    TdbTraverseState state;
    EXPECT_EQ(lib.traverse(db.c_str(), &state), 0);
    EXPECT_EQ(state.count, 6);
    EXPECT_EQ(lib.traverse(db.c_str(), nullptr), 6);
}

TEST_F(LibTdbTest, MissingEntryPoints)
{
    LibTdb noStore(TDB_DOUBLE_NOSTORE);
    ASSERT_TRUE(noStore.isLoaded());
    EXPECT_EQ(noStore.setMachineInfo(db.c_str(), "EXAMPLE", "pw", 2), -1);
    EXPECT_EQ(noStore.write("key", "v", 1), -1);
    LibTdb missing(dir + "/no-such-library.so");
    EXPECT_FALSE(missing.isLoaded());
    EXPECT_EQ(missing.setMachineInfo(db.c_str(), "EXAMPLE", "pw", 2), -1);
    char buffer[64];
    EXPECT_EQ(missing.getMachineInfo(db.c_str(), "EXAMPLE", buffer, 64, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(missing.open(db.c_str(), O_RDONLY, 0600), -1);
}

TEST_F(LibTdbTest, ConfiguredPathRunsNoProbe)
{
    runInChild([this] {
        RecordCapture capture("samba.libtdbso", Logger::DEBUG);
        Props().put("samba.libtdb.path", dir + "/not-a-library.so");
        std::ofstream(dir + "/not-a-library.so") << "text";
        EXPECT_EQ(findLibTdb(""), dir + "/not-a-library.so");
        LibTdb lib("");
        EXPECT_FALSE(lib.isLoaded());
        EXPECT_EQ(RecordCapture::count("Location to libtdb: " + dir + "/not-a-library.so"), 1U);
        EXPECT_EQ(RecordCapture::count("smbd -b output"), 0U);
        EXPECT_EQ(findLibTdb("/given/libtdb.so"), "/given/libtdb.so");
    });
}

}  // namespace
}  // namespace vexo::test
