// Logger channels, levels, record text and reconfiguration. Records are
// diverted from syslog for the whole unit program, so no unit test writes to
// the machine's log; the real datagrams are checked by the sandbox tests.
#include "runtime/log.h"
#include "runtime/log_destination.h"
#include "runtime/osport.h"
#include "runtime/properties.h"
#include "runtime/thread_count.h"

#include "tests/support/child.h"

#include <errno.h>
#include <syslog.h>

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace vexo {
namespace {

struct Record {
    int priority;
    std::string text;
};

std::mutex g_recordsMutex;
std::vector<Record>& records()
{
    static std::vector<Record> captured;
    return captured;
}

void captureRecord(int priority, const char* text)
{
    std::lock_guard<std::mutex> lock(g_recordsMutex);
    records().push_back({priority, text});
}

std::vector<Record> takeRecords()
{
    std::lock_guard<std::mutex> lock(g_recordsMutex);
    std::vector<Record> taken;
    taken.swap(records());
    return taken;
}

// Installed before any test runs: a record written by any unit test (the
// exception family logs itself) lands here, never in the machine's syslog.
const bool g_captureInstalled = [] {
    setMessageWriter(&captureRecord);
    Properties defaults;
    Logger::ReconfigureLevels(defaults);
    return true;
}();

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_captureInstalled);
        m_previousWriter = setMessageWriter(&captureRecord);
        takeRecords();
    }
    void TearDown() override
    {
        Properties defaults;
        Logger::ReconfigureLevels(defaults);
        takeRecords();
        setMessageWriter(m_previousWriter);
    }

    MessageWriter m_previousWriter = nullptr;

    static void configure(const std::string& text)
    {
        std::istringstream in(text);
        Properties props;
        props.load(in, true);
    }

    static std::string format(const LoggerPtr& logger, int level, const char* file, int line, const char* function,
                              const char* text, bool fullName = false)
    {
        char out[Logger::RECORD_BUFFER_SIZE];
        std::size_t length = logger->formatRecord(out, level, file, line, function, fullName, text);
        EXPECT_EQ(length, std::string(out).size());
        return out;
    }
};

TEST(LogNames, LevelFromName)
{
    const struct {
        const char* name;
        int level;
    } cases[] = {
        {"", Logger::INFO},      {"TRACE", Logger::TRACE},  {"trace", Logger::TRACE},   {"Debug", Logger::DEBUG},
        {"DIAG", Logger::DIAG},  {"info", Logger::INFO},    {"WARN", Logger::WARN},     {"error", Logger::ERROR},
        {"Fatal", Logger::FATAL}, {"DISABLED", Logger::DISABLED}, {"bogus", -1},        {"WARNING", -1},
        {" INFO", -1},           {"NONE", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.level, levelFromName(c.name)) << "'" << c.name << "'";
}

TEST(LogNames, FacilityFromName)
{
    const struct {
        const char* name;
        int value;
    } cases[] = {
        {"auth", 32},    {"authpriv", 80}, {"cron", 72},    {"daemon", 24},  {"ftp", 88},     {"kern", 0},
        {"lpr", 48},     {"mail", 16},     {"news", 56},    {"syslog", 40},  {"user", 8},     {"uucp", 64},
        {"local0", 128}, {"local1", 136},  {"local2", 144}, {"local3", 152}, {"local4", 160}, {"local5", 168},
        {"local6", 176}, {"local7", 184},  {"AUTH", 32},    {"Local7", 184}, {"bogus", -1},   {"", -1},
        {"local8", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value, facilityFromName(c.name)) << "'" << c.name << "'";
    EXPECT_EQ(LOG_AUTH, facilityFromName("auth"));
    EXPECT_EQ(LOG_LOCAL7, facilityFromName("local7"));
}

TEST_F(LogTest, TreeAndInheritance)
{
    LoggerPtr leaf = Logger::GetLogger("unit.tree.a.b.c");
    ASSERT_NE(nullptr, leaf);
    LoggerPtr middle = Logger::GetLogger("unit.tree.a.b");
    EXPECT_EQ(middle, leaf->parent());
    EXPECT_EQ(Logger::GetLogger("unit.tree.a"), middle->parent());
    EXPECT_EQ(Logger::INHERIT, middle->ownOutputLevel());
    EXPECT_EQ(Logger::INHERIT, leaf->ownOutputLevel());

    LoggerPtr root = Logger::GetLogger("");
    EXPECT_EQ("", root->name());
    EXPECT_EQ(nullptr, root->parent());
    EXPECT_EQ(Logger::INFO, root->ownOutputLevel());
    EXPECT_EQ(Logger::INFO, root->ownMemoryLevel());
    EXPECT_EQ(32, root->ownFacility());
    EXPECT_EQ(0, root->ownShowMore());

    // A level lookup stores the inherited value; facility and flags do not.
    EXPECT_FALSE(leaf->isLevelEnabled(Logger::DEBUG));
    EXPECT_EQ(Logger::INFO, leaf->ownOutputLevel());
    EXPECT_EQ(32, leaf->facility());
    EXPECT_EQ(Logger::INHERIT, leaf->ownFacility());
    middle->setShowMore(5);
    EXPECT_EQ(5, leaf->showMore());
    EXPECT_EQ(Logger::INHERIT, leaf->ownShowMore());

    EXPECT_EQ(Logger::GetLogger("unit.tree.a.b.c"), Logger::GetThreadPrivateLogger("unit.tree.a.b.c"));
}

TEST_F(LogTest, DiagChannels)
{
    LoggerPtr diag = getLogger("unit.diag.x", true);
    ASSERT_NE(nullptr, diag);
    EXPECT_EQ("diag.unit.diag.x", diag->name());
    EXPECT_EQ("unit.diag.x", diag->displayName());
    EXPECT_EQ(diag, getDiagLogger(getLogger("unit.diag.x")));
    EXPECT_EQ(diag, getDiagLogger(diag));
    EXPECT_EQ(nullptr, getDiagLogger(nullptr));
    EXPECT_EQ(Logger::GetLogger(""), getLogger(static_cast<const char*>(nullptr)));
}

TEST_F(LogTest, LevelField)
{
    LoggerPtr logger = Logger::GetLogger("unit.level");
    const struct {
        int level;
        const char* field;
    } cases[] = {
        {Logger::TRACE, "TRACE "}, {Logger::DEBUG, "DEBUG "}, {Logger::DIAG, "DIAG  "},
        {Logger::INFO, "INFO  "},  {Logger::WARN, "WARN  "},  {Logger::ERROR, "ERROR "},
        {Logger::FATAL, "FATAL "}, {Logger::DISABLED, "DISAB "}, {8, "      "},
        {-1, "      "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(c.field) + "unit.level x", format(logger, c.level, nullptr, 0, nullptr, "x"));
}

TEST_F(LogTest, LocationByShowMoreFlags)
{
    LoggerPtr logger = Logger::GetLogger("base.bind");
    const struct {
        int flags;
        const char* file;
        int line;
        const char* function;
        const char* expected;
    } cases[] = {
        {7, "runtime/runqueue.cpp", 85, "post", "INFO  base.bind \"runqueue.cpp:85:post()\" hello"},
        {3, "runtime/runqueue.cpp", 85, "post", "INFO  base.bind \"runqueue.cpp:85\" hello"},
        {4, "runtime/runqueue.cpp", 85, "post", "INFO  base.bind \"post()\" hello"},
        {2, "runtime/runqueue.cpp", 85, "post", "INFO  base.bind hello"},
        {1, "runtime/runqueue.cpp", 85, "post", "INFO  base.bind \"runqueue.cpp\" hello"},
        {5, "runqueue.cpp", 85, "post", "INFO  base.bind \"runqueue.cpp:post()\" hello"},
        {3, "runtime/runqueue.cpp", 0, "post", "INFO  base.bind \"runqueue.cpp\" hello"},
        {7, nullptr, 85, "post", "INFO  base.bind \"post()\" hello"},
        {7, "", 85, "", "INFO  base.bind hello"},
        {0, "runtime/runqueue.cpp", 85, "post", "INFO  base.bind hello"},
    };
    for (const auto& c : cases) {
        logger->setShowMore(c.flags);
        EXPECT_EQ(c.expected, format(logger, Logger::INFO, c.file, c.line, c.function, "hello")) << c.flags;
    }
}

TEST_F(LogTest, ChannelField)
{
    const struct {
        const char* channel;
        const char* viaLog;
        const char* viaErrno;
    } cases[] = {
        {"client", "INFO  t", "INFO  t"},
        {"client.x", "INFO  t", "INFO  t"},
        {"clientx", "INFO  clientx t", "INFO  clientx t"},
        {"diag.client", "INFO  t", "INFO  diag.client t"},
        {"diag.base.bind", "INFO  base.bind t", "INFO  diag.base.bind t"},
        // The root's empty name leaves its blank.
        {"", "INFO   t", "INFO   t"},
    };
    for (const auto& c : cases) {
        LoggerPtr logger = Logger::GetLogger(c.channel);
        EXPECT_EQ(std::string(c.viaLog), format(logger, Logger::INFO, nullptr, 0, nullptr, "t")) << c.channel;
        EXPECT_EQ(std::string(c.viaErrno), format(logger, Logger::INFO, nullptr, 0, nullptr, "t", true))
            << c.channel;
    }
}

TEST_F(LogTest, ThreadTag)
{
    LoggerPtr logger = Logger::GetLogger("unit.tag");
    EXPECT_EQ("", Logger::setThreadLogTag("job-7"));
    EXPECT_EQ("INFO  <job-7> unit.tag t", format(logger, Logger::INFO, nullptr, 0, nullptr, "t"));
    EXPECT_EQ("job-7", Logger::setThreadLogTag(nullptr));
    EXPECT_EQ("INFO  unit.tag t", format(logger, Logger::INFO, nullptr, 0, nullptr, "t"));
    EXPECT_EQ("", Logger::threadLogTag());
}

TEST_F(LogTest, LongRecordsAreCut)
{
    LoggerPtr logger = Logger::GetLogger("unit.long");
    std::string message(2000, 'm');
    logger->log(Logger::INFO, nullptr, 0, nullptr, "%s", message.c_str());
    logger->logErrno(Logger::INFO, ENOENT, nullptr, 0, nullptr, "%s", message.c_str());
    std::vector<Record> written = takeRecords();
    ASSERT_EQ(2u, written.size());
    EXPECT_EQ(1023u, written[0].text.size());
    EXPECT_EQ(0, written[0].text.compare(0, 20, "INFO  unit.long mmmm"));
    EXPECT_EQ(1023u, written[1].text.size());
}

TEST_F(LogTest, PriorityIsFacilityAndLevel)
{
    LoggerPtr logger = Logger::GetLogger("unit.prio");
    logger->log(Logger::INFO, nullptr, 0, nullptr, "i");
    logger->log(Logger::WARN, nullptr, 0, nullptr, "w");
    logger->log(Logger::ERROR, nullptr, 0, nullptr, "e");
    logger->log(Logger::FATAL, nullptr, 0, nullptr, "f");
    logger->log(Logger::DEBUG, nullptr, 0, nullptr, "dropped");
    std::vector<Record> written = takeRecords();
    ASSERT_EQ(4u, written.size());
    EXPECT_EQ(LOG_AUTH | LOG_INFO, written[0].priority);
    EXPECT_EQ(LOG_AUTH | LOG_WARNING, written[1].priority);
    EXPECT_EQ(LOG_AUTH | LOG_ERR, written[2].priority);
    EXPECT_EQ(LOG_AUTH | LOG_EMERG, written[3].priority);
}

TEST_F(LogTest, HexDataRows)
{
    LoggerPtr logger = Logger::GetLogger("unit.hex");
    unsigned char bytes[17];
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<unsigned char>('A' + i);
    bytes[3] = 0x01;
    bytes[4] = 0x7F;
    bytes[5] = 0x80;
    bytes[16] = 'Q';
    logger->hexData(Logger::INFO, "title %s", bytes, sizeof bytes);
    std::vector<Record> written = takeRecords();
    ASSERT_EQ(3u, written.size());
    const std::string prefix = "INFO  unit.hex ";
    EXPECT_EQ(prefix + "title %s", written[0].text);

    std::string first = "41 42 43 01 7f 80 47 48 49 4a 4b 4c 4d 4e 4f 50 ";
    first += std::string(50 - first.size(), ' ');
    first += "ABC.\x7F.GHIJKLMNOP";
    EXPECT_EQ(prefix + first, written[1].text);

    std::string second = "51" + std::string(48, ' ') + "Q";
    EXPECT_EQ(prefix + second, written[2].text);
    EXPECT_EQ('Q', written[2].text[prefix.size() + 50]);

    logger->hexData(Logger::INFO, "empty", bytes, 0);
    EXPECT_EQ(1u, takeRecords().size());
    logger->hexData(Logger::DEBUG, "below the level", bytes, sizeof bytes);
    EXPECT_TRUE(takeRecords().empty());
}

TEST_F(LogTest, ReconfigureLevels)
{
    configure("log: debug\nlog.dns: ERROR\nlog.client: ERROR\n");
    getLogger("dns.resolver")->log(Logger::DEBUG, nullptr, 0, nullptr, "dropped");
    getLogger("dns.resolver")->log(Logger::ERROR, nullptr, 0, nullptr, "dns error");
    getLogger("base")->log(Logger::DEBUG, nullptr, 0, nullptr, "written");
    getLogger("client")->log(Logger::TRACE, nullptr, 0, nullptr, "client trace");
    std::vector<Record> written = takeRecords();
    ASSERT_EQ(3u, written.size());
    EXPECT_EQ("ERROR dns.resolver dns error", written[0].text);
    EXPECT_EQ("DEBUG base written", written[1].text);
    EXPECT_EQ(LOG_AUTH | LOG_DEBUG, written[1].priority);
    EXPECT_EQ("TRACE client trace", written[2].text);

    // A reconfiguration forgets what the previous one set.
    configure("log: warn\n");
    EXPECT_EQ(Logger::INHERIT, Logger::GetLogger("dns")->ownOutputLevel());
    EXPECT_EQ(Logger::WARN, getLogger("dns.resolver")->outputLevel());
}

TEST_F(LogTest, IllegalValuesWarnAndFallBack)
{
    configure("log: bogus\nlog.: INFO\nlog.x: loud\nlog.y:\n"
              "logger.facility.*: nonsense\nlogger.facility.: local1\nlogger.facility.z: wrong\n"
              "logger.showmore.: 3\n");
    std::vector<Record> written = takeRecords();
    std::vector<std::string> texts;
    for (const Record& r : written) {
        EXPECT_EQ(LOG_AUTH | LOG_WARNING, r.priority) << r.text;
        texts.push_back(r.text);
    }
    const std::vector<std::string> expected = {
        "WARN  lindra.logger Illegal value for property 'log': 'bogus'. Using 'INFO'.",
        "WARN  lindra.logger Illegal log name: 'log.'",
        "WARN  lindra.logger Illegal log level. Property: 'log.x', value: 'loud'",
        "WARN  lindra.logger Illegal value facility name: 'nonsense' for 'logger.facility.*'. Using 'auth'.",
        "WARN  lindra.logger Illegal facility name: 'logger.facility.'",
        "WARN  lindra.logger Illegal log facility. Property: 'logger.facility.*', value: 'nonsense'",
        "WARN  lindra.logger Illegal log facility. Property: 'logger.facility.z', value: 'wrong'",
        "WARN  lindra.logger Illegal log name: 'logger.showmore.'",
    };
    EXPECT_EQ(expected, texts);
    EXPECT_EQ(Logger::INFO, Logger::GetLogger("")->ownOutputLevel());
    EXPECT_EQ(Logger::INFO, Logger::GetLogger("y")->ownOutputLevel());
    EXPECT_EQ(32, Logger::GetLogger("")->ownFacility());
}

TEST_F(LogTest, FacilitiesAndShowMoreFromConfiguration)
{
    std::string program = logProgramName();
    configure("logger.facility.*: local0\nlogger.facility.unit.fac: local3\n"
              "logger.showmore: -1\nlogger.showmore.unit.sm: 4\nlogger.showmore.unit.sm.child:\n");
    EXPECT_EQ(128, Logger::GetLogger("")->ownFacility());
    EXPECT_EQ(152, Logger::GetLogger("unit.fac.x")->facility());
    EXPECT_EQ(0, Logger::GetLogger("")->ownShowMore());
    EXPECT_EQ(4, Logger::GetLogger("unit.sm")->ownShowMore());
    EXPECT_EQ(Logger::INHERIT, Logger::GetLogger("unit.sm.child")->ownShowMore());
    EXPECT_EQ(4, Logger::GetLogger("unit.sm.child")->showMore());

    // The program's own key wins over "*".
    configure("logger.facility.*: local0\nlogger.facility." + program + ": local1\nlogger.showmore: 3\n");
    EXPECT_EQ(136, Logger::GetLogger("")->ownFacility());
    EXPECT_EQ(3, Logger::GetLogger("")->ownShowMore());
    // A facility set before is not kept when the key is gone.
    configure("");
    EXPECT_EQ(32, Logger::GetLogger("")->ownFacility());
    EXPECT_EQ(Logger::INHERIT, Logger::GetLogger("unit.fac")->ownFacility());
}

TEST_F(LogTest, ErrnoRecordsPassThroughTheMemoryLevel)
{
    configure("log: ERROR\n");
    LoggerPtr logger = getLogger("unit.errno");
    logger->log(Logger::INFO, nullptr, 0, nullptr, "not written");
    logger->logErrno(Logger::INFO, ENOENT, nullptr, 0, nullptr, "open %s", "/x");
    logger->logErrno(Logger::DEBUG, ENOENT, nullptr, 0, nullptr, "below both levels");
    std::vector<Record> written = takeRecords();
    ASSERT_EQ(1u, written.size());
    EXPECT_EQ("INFO  unit.errno open /x: No such file or directory", written[0].text);
}

TEST_F(LogTest, MacroSkipsDisabledLevelsAndEmptyHandles)
{
    int evaluated = 0;
    auto count = [&] { return ++evaluated; };
    VEXO_LOG(getLogger("unit.macro"), Logger::DEBUG, "%d", count());
    EXPECT_EQ(0, evaluated);
    VEXO_LOG(LoggerPtr(), Logger::FATAL, "%d", count());
    EXPECT_EQ(0, evaluated);
    VEXO_LOG(getLogger("unit.macro"), Logger::INFO, "%d", count());
    EXPECT_EQ(1, evaluated);
    std::vector<Record> written = takeRecords();
    ASSERT_EQ(1u, written.size());
    EXPECT_EQ("INFO  unit.macro 1", written[0].text);
}

TEST_F(LogTest, PropertyLogAfterLoad)
{
    // dump at debug: every entry at DEBUG once the channel shows DEBUG.
    {
        std::istringstream in("log.util.properties: DEBUG\na: 1\n");
        Properties props(true);
        props.load(in, true);
    }
    std::vector<std::string> texts;
    for (const Record& r : takeRecords())
        texts.push_back(r.text);
    EXPECT_EQ(std::vector<std::string>({"DEBUG util.properties property: a=1",
                                        "DEBUG util.properties property: log.util.properties=DEBUG"}),
              texts);

    // Otherwise at TRACE, so only when TRACE is shown.
    configure("log.util.properties: DEBUG\n");
    EXPECT_TRUE(takeRecords().empty());
    configure("log.util.properties: TRACE\n");
    std::vector<Record> traced = takeRecords();
    ASSERT_EQ(1u, traced.size());
    EXPECT_EQ("TRACE util.properties property: log.util.properties=TRACE", traced[0].text);
}

TEST(LogShutdown, LookupsAfterShutdownAreEmpty)
{
    test::runInChild([] {
        setMessageWriter(&captureRecord);
        ASSERT_NE(nullptr, getLogger("unit.shutdown"));
        takeRecords();
        Logger::shutdown();
        EXPECT_TRUE(Logger::isShutdown());
        EXPECT_EQ(nullptr, Logger::GetLogger("unit.shutdown"));
        EXPECT_EQ(nullptr, getLogger("unit.shutdown"));
        EXPECT_EQ(nullptr, Logger::GetLogger(""));
        VEXO_LOG(getLogger("unit.shutdown"), Logger::FATAL, "nowhere");
        Properties props;
        Logger::ReconfigureLevels(props);
        EXPECT_EQ(nullptr, Logger::GetLogger("lindra.logger"));
        // The configuration's own records skip the empty handle.
        std::istringstream failed("log: bogus\n");
        failed.setstate(std::ios::failbit);
        props.load(failed, true);
        std::istringstream bogus("log: bogus\n");
        props.load(bogus, true);
        EXPECT_EQ("bogus", props.getValue("log"));
        EXPECT_TRUE(takeRecords().empty());
    });
}

TEST(LogThreads, ThreadRegistriesShareChannels)
{
    test::runInChild([] {
        LoggerPtr before = Logger::GetLogger("unit.threads.a");
        setThreadCount(true);
        EXPECT_EQ(before, Logger::GetThreadPrivateLogger("unit.threads.a"));
        LoggerPtr created = Logger::GetThreadPrivateLogger("unit.threads.b");
        EXPECT_EQ(created, Logger::GetLogger("unit.threads.b"));
        EXPECT_EQ(created, Logger::GetThreadPrivateLogger("unit.threads.b"));
        Logger::shutdown();
        EXPECT_EQ(nullptr, Logger::GetThreadPrivateLogger("unit.threads.a"));
    });
}

TEST(LogProgramName, DetectFromProc)
{
    test::runInChild([] {
        char empty[] = "";
        program_invocation_short_name = empty;
        detect_progname();
        // The kernel keeps the first 15 bytes of a program's name.
        EXPECT_STREQ("test_runtime_un", program_invocation_short_name);

        char preset[] = "preset";
        program_invocation_short_name = preset;
        detect_progname();
        EXPECT_EQ(preset, program_invocation_short_name);

        program_invocation_short_name = nullptr;
        EXPECT_STREQ("test_runtime_un", logProgramName());
    });
}

}  // namespace
}  // namespace vexo
