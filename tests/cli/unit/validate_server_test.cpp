// The check of a server named on a command line, against controller
// records planted in the network state (no probe leaves the process).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_ulkutils.h"
#include "discovery/netstate.h"
#include "runtime/log.h"
#include "runtime/mutex.h"
#include "runtime/string_util.h"
#include "tests/cli/cli_test_support.h"
#include "tests/support/child.h"

namespace vexo {
namespace {

void plant(const std::string& name, uint32_t flags, const std::string& domain)
{
    auto record = std::make_shared<DCInfo>();
    record->name = name;
    record->up = true;
    record->address = "10.77.0.10";
    record->domain = domain;
    record->flags = flags;
    record->pinged = ::time(nullptr);
    Lock lock(NetworkState::stateLock);
    UpdateDCInfo(record);
}

struct ServerRow {
    const char* name;
    std::string server;
    bool requireGC;
    bool requireWritable;
    bool rejectIP;
    std::string domain;
    uint32_t plantedFlags;  // of the planted record of server (none for "")
    std::string plantedDomain;
    bool usable;
    std::string lines;
};

const uint32_t GC = DCInfo::FLAG_GC;
const uint32_t WRITABLE = DCInfo::FLAG_WRITABLE;
const uint32_t LDAP = DCInfo::FLAG_LDAP;

TEST(ValidateServer, ClassifiesAndSaysWhy)
{
    const ServerRow rows[] = {
        {"empty name", "", true, true, true, "vexolab.test", 0, "", true, ""},
        {"an address rejected before any probe", "10.77.0.10", false, false, true, "", 0, "", false,
         "Server '10.77.0.10' appears to be an IP address\nServer must be a fully qualified DNS name\n"
         "For example, dc1.example.com\n"},
        {"an address allowed is looked up like a name", "10.77.0.10", true, true, false, "vexolab.test",
         GC | WRITABLE | LDAP, "vexolab.test", true, ""},
        {"not a global catalog; writable is not tested then", "dc1.vexolab.test", true, true, true, "", LDAP,
         "vexolab.test", false, "Server 'dc1.vexolab.test' must be a global catalog server\n"},
        {"not writable", "dc1.vexolab.test", true, true, true, "", GC | LDAP, "vexolab.test", false,
         "Server 'dc1.vexolab.test' is not a writable server\n"},
        {"another domain", "dc1.vexolab.test", false, false, true, "other.test", WRITABLE | LDAP, "vexolab.test",
         false, "Server 'dc1.vexolab.test' does not host AD domain 'other.test\nPlease select a server that does\n"},
        {"the domain compared without case", "DC1.vexolab.test", true, true, true, "VEXOLAB.test",
         GC | WRITABLE | LDAP, "vexolab.test", true, ""},
        {"no requirement, no domain", "dc1.vexolab.test", false, false, false, "", 0, "vexolab.test", true, ""},
    };
    for (const ServerRow& row : rows) {
        SCOPED_TRACE(row.name);
        for (bool withLogger : {false, true}) {
            test::runInChild([&] {
                std::vector<std::string>& records = test::captureRecords("cli.test.server");
                if (!row.plantedDomain.empty())
                    plant(vexo::toLower(row.server), row.plantedFlags, row.plantedDomain);
                const LoggerPtr logger = withLogger ? getLogger("cli.test.server") : LoggerPtr();
                testing::internal::CaptureStderr();
                const bool usable = ValidateServer(logger, row.server, row.requireGC, row.requireWritable,
                                                   row.rejectIP, row.domain);
                const std::string err = testing::internal::GetCapturedStderr();
                EXPECT_EQ(usable, row.usable);
                EXPECT_EQ(err, row.lines);
                // Each line also logged at DEBUG on the logger given.
                std::string logged;
                for (const std::string& record : records) {
                    for (size_t start = 0; start < row.lines.size();) {
                        const size_t end = row.lines.find('\n', start);
                        const std::string line = row.lines.substr(start, end - start);
                        if (record.find(line) != std::string::npos)
                            logged += line + "\n";
                        start = end + 1;
                    }
                }
                EXPECT_EQ(logged, withLogger ? row.lines : "");
                if (row.plantedDomain.empty() && !row.server.empty()) {
                    EXPECT_EQ(NetworkState::getDCInfo(row.server, false), nullptr) << "probed";
                }
            });
        }
    }
}

}  // namespace
}  // namespace vexo
