// The peer-test side of the lab: reading lab.env, secrets and request logs.
#include "tests/support/child.h"
#include "tests/support/lab.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace vexo::test {
namespace {

const char* const kEnv =
    "VEXO_LAB_NAME='vexoci'\n"
    "VEXO_LAB_DIR='/var/tmp/vexo-lab/vexoci'\n"
    "# a comment\n"
    "\n"
    "VEXO_LAB_REALM='VEXOLAB.TEST'\n"
    "VEXO_LAB_DC_IP=10.77.0.10\n"
    "VEXO_LAB_DC2_IP='10.77.0.22'\n"
    "VEXO_LAB_REPLY_IPS='10.77.0.14 10.77.0.15 10.77.0.16'\n"
    "VEXO_LAB_ADMIN_PASSWORD_FILE='/var/tmp/vexo-lab/vexoci/admin.password'\n"
    "not a line\n";

// A private directory that goes with the test.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "labtest.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    const std::string& path() const { return m_path; }
    void write(const std::string& name, const std::string& text) const
    {
        std::ofstream(m_path + "/" + name) << text;
    }

private:
    std::string m_path;
};

TEST(LabEnv, ParsesQuotedAndBareValues)
{
    const Lab lab = Lab::parse(kEnv);
    EXPECT_EQ(lab.name(), "vexoci");
    EXPECT_EQ(lab.dir(), "/var/tmp/vexo-lab/vexoci");
    EXPECT_EQ(lab.realm(), "VEXOLAB.TEST");
    EXPECT_EQ(lab.dcIp(), "10.77.0.10");
    EXPECT_EQ(lab.dc2Ip(), "10.77.0.22");
    EXPECT_EQ(lab.adminPasswordFile(), "/var/tmp/vexo-lab/vexoci/admin.password");
    EXPECT_EQ(lab.replyIps(), (std::vector<std::string>{"10.77.0.14", "10.77.0.15", "10.77.0.16"}));
    EXPECT_EQ(lab.requestLogPath("fixed"), "/var/tmp/vexo-lab/vexoci/requests/reply-fixed.log");
}

TEST(LabEnv, MissingKeyThrows)
{
    const Lab lab = Lab::parse(kEnv);
    EXPECT_THROW(lab.mitRealm(), std::out_of_range);
}

TEST(LabEnv, TextWithoutLabNameIsRejected)
{
    EXPECT_THROW(Lab::parse("VEXO_LAB_DIR=/x\n"), std::runtime_error);
    EXPECT_THROW(Lab::parse(""), std::runtime_error);
}

TEST(LabEnv, OutsideTheLabSaysHowToRun)
{
    runInChild([] {
        ::unsetenv("VEXO_LAB_DIR");
        try {
            Lab::fromEnvironment();
            ADD_FAILURE() << "fromEnvironment succeeded outside a lab";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("run through scripts/lab exec"), std::string::npos) << e.what();
        }
    });
}

TEST(LabEnv, FromEnvironmentReadsTheLabDirectory)
{
    TempDir dir;
    dir.write("lab.env", kEnv);
    runInChild([&] {
        ::setenv("VEXO_LAB_DIR", dir.path().c_str(), 1);
        EXPECT_EQ(Lab::fromEnvironment().name(), "vexoci");
    });
}

TEST(LabEnv, ReadSecretTakesTheFirstLine)
{
    TempDir dir;
    dir.write("pw", "Secret123abc\nsecond line\n");
    dir.write("bare", "NoNewline9");
    EXPECT_EQ(Lab::readSecret(dir.path() + "/pw").str(), "Secret123abc");
    EXPECT_EQ(Lab::readSecret(dir.path() + "/bare").str(), "NoNewline9");
    EXPECT_THROW(Lab::readSecret(dir.path() + "/absent"), std::runtime_error);
}

TEST(LabEnv, RequestLogLinesBecomeRequests)
{
    TempDir dir;
    dir.write("lab.env", "VEXO_LAB_NAME=t\nVEXO_LAB_DIR=" + dir.path() + "\n");
    std::filesystem::create_directory(dir.path() + "/requests");
    dir.write("requests/reply-1.log",
              "1797173392.730954 udp 10.77.0.20:47721 edfb0120\n"
              "1797173396.542484 tcp 127.0.0.1:47144 -\n"
              "1797173397.000001 tcp 10.77.0.20:40000 3005020103 {\"id\":3,\"op\":\"unbind\"}\n");
    const Lab lab = Lab::fromFile(dir.path() + "/lab.env");
    const auto got = lab.requests("1");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].transport, "udp");
    EXPECT_EQ(got[0].source, "10.77.0.20:47721");
    EXPECT_EQ(got[0].bytes, (std::vector<uint8_t>{0xed, 0xfb, 0x01, 0x20}));
    EXPECT_NEAR(got[0].time, 1797173392.73, 0.01);
    EXPECT_EQ(got[1].transport, "tcp");
    EXPECT_TRUE(got[1].bytes.empty());
    EXPECT_TRUE(got[0].details.empty());
    EXPECT_EQ(got[2].bytes.size(), 5u);
    EXPECT_EQ(got[2].details, R"({"id":3,"op":"unbind"})");
    EXPECT_TRUE(lab.requests("absent").empty());
}

TEST(LabEnv, BrokenRequestLogThrows)
{
    TempDir dir;
    dir.write("lab.env", "VEXO_LAB_NAME=t\nVEXO_LAB_DIR=" + dir.path() + "\n");
    std::filesystem::create_directory(dir.path() + "/requests");
    const Lab lab = Lab::fromFile(dir.path() + "/lab.env");
    for (const char* line : {"1.0 udp 1.2.3.4:5 abc\n", "1.0 udp 1.2.3.4:5 zz\n", "1.0 udp\n"}) {
        dir.write("requests/reply-x.log", line);
        EXPECT_THROW(lab.requests("x"), std::runtime_error) << line;
    }
}

TEST(LabEnv, ScriptPathIsTheRepositoryScript)
{
    EXPECT_TRUE(std::filesystem::exists(Lab::script())) << Lab::script();
    EXPECT_EQ(std::filesystem::path(Lab::script()).filename(), "lab");
}

}  // namespace
}  // namespace vexo::test
