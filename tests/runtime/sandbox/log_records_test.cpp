// Logger records as real syslog datagrams on the sandbox's /dev/log, with
// the configuration written to its real path inside the sandbox.
#include "tests/support/sandbox.h"
#include "runtime/log.h"
#include "runtime/osport.h"
#include "runtime/properties.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace vexo {
namespace {

using test::Sandbox;

const char kConfig[] = "/etc/tolvenor/tolvenor.conf";

std::string programName()
{
    detect_progname();
    return program_invocation_short_name;
}

// Datagrams until one contains `needle`; nothing when it never comes.
std::optional<std::string> datagramWith(const std::string& needle)
{
    while (std::optional<std::string> datagram = Sandbox::syslog().next()) {
        if (datagram->find(needle) != std::string::npos)
            return datagram;
    }
    return std::nullopt;
}

// The record after the "ident[pid]: " or "ident: " header.
std::string recordOf(const std::string& datagram)
{
    std::size_t header = datagram.find(": ");
    return header == std::string::npos ? datagram : datagram.substr(header + 2);
}

// Loads the configuration and drops what the load wrote.
void loadConfiguration()
{
    Props();
    Sandbox::syslog().drain();
}

// A record that is written last, so that a test can tell that nothing came
// before it.
void writeMarker()
{
    getLogger("marker")->log(Logger::ERROR, nullptr, 0, nullptr, "end of test");
}

// Records until the marker, headers stripped.
std::vector<std::string> recordsUntilMarker()
{
    std::vector<std::string> found;
    while (std::optional<std::string> datagram = Sandbox::syslog().next()) {
        std::string record = recordOf(*datagram);
        if (record.find("end of test") != std::string::npos)
            return found;
        found.push_back(record);
    }
    ADD_FAILURE() << "the closing record never arrived";
    return found;
}

Sandbox configured(const std::string& config)
{
    Sandbox sandbox;
    sandbox.seed(kConfig, config);
    return sandbox;
}

TEST(LogRecords, DatagramFormat)
{
    const std::string program = programName();
    configured("logger.showmore.base.bind: 7\n").run([&] {
        loadConfiguration();
        getLogger("base.bind")->log(Logger::INFO, "runtime/runqueue.cpp", 85, "post", "hello");
        std::optional<std::string> datagram = datagramWith("hello");
        ASSERT_TRUE(datagram.has_value());
        const std::regex shape("<38>[A-Z][a-z][a-z] [ 0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] " + program +
                               "\\[" + std::to_string(getpid()) +
                               "\\]: INFO  base\\.bind \"runqueue\\.cpp:85:post\\(\\)\" hello");
        EXPECT_TRUE(std::regex_match(*datagram, shape)) << *datagram;
    });
}

TEST(LogRecords, ShowMoreFlagsFromConfiguration)
{
    const struct {
        const char* flags;
        const char* record;
    } cases[] = {
        {"7", "INFO  base.bind \"runqueue.cpp:85:post()\" hello"},
        {"3", "INFO  base.bind \"runqueue.cpp:85\" hello"},
        {"4", "INFO  base.bind \"post()\" hello"},
        {"2", "INFO  base.bind hello"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        configured(std::string("logger.showmore.base.bind: ") + c.flags + "\n").run([&] {
            loadConfiguration();
            getLogger("base.bind")->log(Logger::INFO, "runtime/runqueue.cpp", 85, "post", "hello");
            std::optional<std::string> datagram = datagramWith("hello");
            ASSERT_TRUE(datagram.has_value());
            EXPECT_EQ(c.record, recordOf(*datagram));
        });
    }
}

TEST(LogRecords, ChannelNamesLengthAndHexRows)
{
    configured("").run([] {
        loadConfiguration();
        getLogger("client")->log(Logger::INFO, nullptr, 0, nullptr, "a");
        getLogger("client.x")->log(Logger::INFO, nullptr, 0, nullptr, "b");
        getLogger("clientx")->log(Logger::INFO, nullptr, 0, nullptr, "c");
        getLogger("diag.client")->log(Logger::INFO, nullptr, 0, nullptr, "d");
        getLogger("diag.base.bind")->log(Logger::INFO, nullptr, 0, nullptr, "e");
        getLogger("diag.base.bind")->logErrno(Logger::INFO, ENOENT, nullptr, 0, nullptr, "f");
        getLogger("long")->log(Logger::INFO, nullptr, 0, nullptr, "%s", std::string(2000, 'x').c_str());
        const unsigned char bytes[17] = {'0', '1', '2', '3', '4', '5', '6', '7', '8',
                                         '9', 'a', 'b', 'c', 'd', 'e', 0,   '!'};
        getLogger("hex")->hexData(Logger::INFO, "seventeen", bytes, sizeof bytes);
        writeMarker();

        std::vector<std::string> records = recordsUntilMarker();
        ASSERT_EQ(10u, records.size());
        EXPECT_EQ("INFO  a", records[0]);
        EXPECT_EQ("INFO  b", records[1]);
        EXPECT_EQ("INFO  clientx c", records[2]);
        EXPECT_EQ("INFO  d", records[3]);
        EXPECT_EQ("INFO  base.bind e", records[4]);
        EXPECT_EQ("INFO  diag.base.bind f: No such file or directory", records[5]);
        EXPECT_EQ(1023u, records[6].size());
        EXPECT_EQ("INFO  long xxx", records[6].substr(0, 14));
        EXPECT_EQ("INFO  hex seventeen", records[7]);
        const std::string rowStart = "INFO  hex ";
        EXPECT_EQ(rowStart + "30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 00   0123456789abcde.", records[8]);
        EXPECT_EQ(rowStart + "21" + std::string(48, ' ') + "!", records[9]);
    });
}

TEST(LogRecords, LevelsFromConfigurationAndReload)
{
    configured("log: debug\nlog.dns: ERROR\nlog.client: ERROR\nlogger.facility.*: local0\n").run([] {
        loadConfiguration();
        getLogger("dns.resolver")->log(Logger::DEBUG, nullptr, 0, nullptr, "dropped");
        getLogger("base")->log(Logger::DEBUG, nullptr, 0, nullptr, "written");
        getLogger("client")->log(Logger::TRACE, nullptr, 0, nullptr, "client trace");
        getLogger("dns.resolver")->log(Logger::ERROR, nullptr, 0, nullptr, "dns error");
        std::optional<std::string> written = datagramWith("written");
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ("<135>", written->substr(0, 5));  // local0 | debug
        EXPECT_EQ("DEBUG base written", recordOf(*written));
        std::optional<std::string> client = datagramWith("client trace");
        ASSERT_TRUE(client.has_value());
        EXPECT_EQ("TRACE client trace", recordOf(*client));
        std::optional<std::string> dns = datagramWith("dns error");
        ASSERT_TRUE(dns.has_value());
        EXPECT_EQ("ERROR dns.resolver dns error", recordOf(*dns));

        // A reload re-reads the levels.
        {
            std::ofstream rewrite(kConfig, std::ios::trunc);
            rewrite << "log: ERROR\n";
        }
        Props(false, true);
        Sandbox::syslog().drain();
        getLogger("base")->log(Logger::INFO, nullptr, 0, nullptr, "now dropped");
        writeMarker();
        EXPECT_TRUE(recordsUntilMarker().empty());
    });
}

TEST(LogRecords, IllegalValuesWarn)
{
    configured("log: bogus\nlogger.facility.*: nowhere\n").run([] {
        Props();
        std::optional<std::string> level = datagramWith("Illegal value for property");
        ASSERT_TRUE(level.has_value());
        EXPECT_EQ("<36>", level->substr(0, 4));
        EXPECT_EQ("WARN  lindra.logger Illegal value for property 'log': 'bogus'. Using 'INFO'.", recordOf(*level));
        std::optional<std::string> facility = datagramWith("Illegal value facility name");
        ASSERT_TRUE(facility.has_value());
        EXPECT_EQ("WARN  lindra.logger Illegal value facility name: 'nowhere' for 'logger.facility.*'. Using 'auth'.",
                  recordOf(*facility));
        Sandbox::syslog().drain();
        getLogger("base")->log(Logger::INFO, nullptr, 0, nullptr, "info");
        std::optional<std::string> info = datagramWith("info");
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ("<38>", info->substr(0, 4));  // auth | info
    });
}

TEST(LogRecords, MissingConfigurationFileIsReportedOnce)
{
    Sandbox().run([] {
        unlink(kConfig);
        Properties& props = Props();
        EXPECT_FALSE(props.isLoaded());
        std::optional<std::string> error = datagramWith("Unable to load");
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ("<35>", error->substr(0, 4));  // auth | err
        EXPECT_EQ("ERROR util.properties Unable to load property file: /etc/tolvenor/tolvenor.conf",
                  recordOf(*error));

        EXPECT_EQ(&props, &Props());
        writeMarker();
        EXPECT_TRUE(recordsUntilMarker().empty());

        mkdir("/etc/tolvenor", 0755);
        {
            std::ofstream created(kConfig);
            created << "site.note: reloaded\n";
        }
        EXPECT_EQ(&props, &Props(false, true));
        EXPECT_TRUE(props.isLoaded());
        EXPECT_EQ("reloaded", props.getValue("site.note"));
    });
}

TEST(LogRecords, OpenlogOnAndOff)
{
    const std::string program = programName();
    const struct {
        std::string config;
        bool withPid;
    } cases[] = {
        {"", true},
        {"logger.openlog." + program + ": yes\n", true},
        {"logger.openlog." + program + ": no\n", false},
        {"logger.openlog." + program + ": FALSE\n", false},
        {"logger.openlog." + program + ": 0\n", false},
        {"logger.openlog.other: no\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        configured(c.config).run([&] {
            loadConfiguration();
            getLogger("base")->log(Logger::INFO, nullptr, 0, nullptr, "hello");
            std::optional<std::string> datagram = datagramWith("hello");
            ASSERT_TRUE(datagram.has_value());
            const std::string withPid = program + "[" + std::to_string(getpid()) + "]: INFO  base hello";
            const std::string withoutPid = program + ": INFO  base hello";
            const std::string& expected = c.withPid ? withPid : withoutPid;
            ASSERT_GE(datagram->size(), expected.size());
            EXPECT_EQ(expected, datagram->substr(datagram->size() - expected.size())) << *datagram;
        });
    }
}

TEST(LogRecords, OtherDestinationsWriteToSyslog)
{
    // A log file that cannot be opened leaves the records on syslog.
    configured("logger.destination: /nonexistent-dir/x.log\n").run([] {
        loadConfiguration();
        getLogger("base")->log(Logger::WARN, nullptr, 0, nullptr, "still syslog");
        std::optional<std::string> datagram = datagramWith("still syslog");
        ASSERT_TRUE(datagram.has_value());
        EXPECT_EQ("WARN  base still syslog", recordOf(*datagram));
    });
}

}  // namespace
}  // namespace vexo
