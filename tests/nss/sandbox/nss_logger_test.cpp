// The module's logger: records to the daemon as message 107, the emergency
// file, syslog and null back ends, and records that survive a broken
// exchange exactly once.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/nss/fixture.h"
#include "tests/nss/line_shape.h"

using namespace nsstest;

namespace {

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

size_t countOf(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

class Logger : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have32() || !lrpc2test::PloverdStandIn::available())
            FAIL() << "missing from this build: the 32-bit module and the stand-in daemon";
    }
    NssSandbox f;
};

TEST_F(Logger, EachDebugRecordIsItsOwnMessage)
{
    f.conf("log: DEBUG\n");
    f.run([&] {
        auto daemon = startDaemon(f);
        Output o = client32({"--direct", "getpwnam", "alice"});
        EXPECT_EQ(field(o.text, "status"), "SUCCESS") << o.text;
        std::vector<std::string> records = linesOf(daemon->records());
        ASSERT_GT(records.size(), 3u);
        std::string requests = daemon->requests();
        // one ControlLog2 message per record, each with the record and the terminator
        EXPECT_EQ(countOf(requests, "ControlLog2["), records.size()) << requests;
        for (const std::string& r : records) {
            EXPECT_NE(r.find("\tnss_client32\t"), std::string::npos) << r;
            EXPECT_NE(r.find("\t1\t"), std::string::npos) << r;  // DEBUG
        }
        EXPECT_NE(daemon->records().find("\tnsslam_common.c\t"), std::string::npos);
        EXPECT_NE(daemon->records().find("-> _nss_skaldrin_core_r"), std::string::npos);
        EXPECT_NE(daemon->records().find("<- _nss_skaldrin_core_r, result=NSS_SUCCESS(1)"), std::string::npos);
    });
}

TEST_F(Logger, InfoLevelSendsNoRecord)
{
    f.run([&] {
        auto daemon = startDaemon(f);
        client32({"--direct", "getpwnam", "alice", "getpwnam", "nosuchuser"});
        EXPECT_EQ(daemon->records(), "");
        EXPECT_EQ(countOf(daemon->requests(), "ControlLog2["), 0u);
    });
}

TEST_F(Logger, EmergencyFileWhenTheDaemonIsAbsent)
{
    f.conf("log: DEBUG\nnss.alt.zone.auditlevel: no_audit\n");
    f.seed("/var/log/skaldrin_client.log", "");
    f.passwd("alice:x:5:5::/home/alice:/bin/bash\n");
    f.run([&] {
        client32({"--direct", "getpwnam", "alice"});
        std::vector<std::string> lines = linesOf(readFile("/var/log/skaldrin_client.log"));
        ASSERT_FALSE(lines.empty());
        bool sawFailure = false;
        for (const std::string& l : lines) {
            EXPECT_TRUE(isFileLine(l, "nss_client32")) << l;
            sawFailure = sawFailure || l.find("Failed to open logging connection to ploverd through "
                                              "'/var/skaldrin/audit'") != std::string::npos;
        }
        EXPECT_TRUE(sawFailure);
    });
}

TEST_F(Logger, MissingEmergencyFileIsNotCreated)
{
    f.conf("log: DEBUG\nnss.alt.zone.auditlevel: no_audit\n");
    f.passwd("alice:x:5:5::/home/alice:/bin/bash\n");
    f.run([&] {
        Output o = client32({"--direct", "getpwnam", "alice"});
        EXPECT_EQ(field(o.text, "status"), "SUCCESS") << o.text;
        EXPECT_FALSE(fileExists("/var/log/skaldrin_client.log"));
    });
}

TEST_F(Logger, SyslogFacilityAndIdentity)
{
    f.conf("log: DEBUG\nauditlevel.logdest: local3\nnss.alt.zone.auditlevel: no_audit\n");
    f.passwd("alice:x:5:5::/home/alice:/bin/bash\n");
    f.run([&] {
        std::vector<std::string> datagrams;
        whileCollectingSyslog([] { return client32({"--direct", "getpwnam", "alice"}); }, datagrams);
        ASSERT_FALSE(datagrams.empty());
        for (const std::string& d : datagrams) {
            EXPECT_EQ(d.rfind("<159>", 0), 0u) << d;  // local3.debug
            EXPECT_NE(d.find("nss_client32["), std::string::npos) << d;
            EXPECT_NE(d.find("DEBUG: "), std::string::npos) << d;
        }
    });
}

TEST_F(Logger, SyslogDestinationMeansNowhere)
{
    f.conf("log: DEBUG\nauditlevel.logdest: syslog\nnss.alt.zone.auditlevel: no_audit\n");
    f.passwd("alice:x:5:5::/home/alice:/bin/bash\n");
    f.run([&] {
        std::vector<std::string> datagrams;
        Output o = whileCollectingSyslog([] { return client32({"--direct", "getpwnam", "alice"}); }, datagrams);
        EXPECT_EQ(field(o.text, "status"), "SUCCESS") << o.text;
        EXPECT_TRUE(datagrams.empty());
    });
}

TEST_F(Logger, IllegalFacilityIsReportedOnTheNullBackEnd)
{
    f.conf("log: DEBUG\nauditlevel.logdest: local9\nnss.alt.zone.auditlevel: no_audit\n");
    f.passwd("alice:x:5:5::/home/alice:/bin/bash\n");
    f.run([&] {
        std::vector<std::string> datagrams;
        Output o = whileCollectingSyslog([] { return client32({"--direct", "getpwnam", "alice"}); }, datagrams);
        EXPECT_EQ(field(o.text, "status"), "SUCCESS") << o.text;
        EXPECT_TRUE(datagrams.empty());
    });
}

TEST_F(Logger, NegativeTimeoutIsReported)
{
    f.conf("log: DEBUG\nlrpc.timeout: -1\n");
    f.run([&] {
        auto daemon = startDaemon(f);
        client32({"--direct", "getpwnam", "alice"});
        EXPECT_NE(daemon->records().find(
                      "Illegal value for property lrpc.timeout: -1 -- value must be non-negative. Using 300"),
                  std::string::npos)
            << daemon->records();
    });
}

TEST_F(Logger, BrokenExchangeKeepsEveryRecordOnce)
{
    f.conf("log: DEBUG\nauditlevel.logdest: file /var/log/skaldrin_client.log\n");
    f.seed("/var/log/skaldrin_client.log", "");
    f.run([&] {
        auto daemon = startDaemon(f, {"--close-mid-reply"});
        Output o = client32({"--direct", "getpwnam", "alice"});
        std::string records = daemon->records();
        std::string emergency = readFile("/var/log/skaldrin_client.log");
        for (const char* text : {"-> _nss_skaldrin_core_r", "zq nss: getting user profile for user alice localonly=0",
                                 "<- _nss_skaldrin_core_r, result=NSS_NOTFOUND(0)"}) {
            EXPECT_EQ(countOf(records, text) + countOf(emergency, text), 1u) << text << "\n" << records << emergency;
        }
        EXPECT_NE(emergency.find("WARNING: Failed to send log message: "), std::string::npos) << emergency;
    });
}

}  // namespace
