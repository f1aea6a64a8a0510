// The service probe against the lab DC with one port dropped in the client
// namespace. The nft rules touch only connections of the uid the probe runs
// as (nobody), so other tests using the lab at the same time are not hurt:
// connections that uid opens to the port get a conntrack mark on the way
// out, and the DC's answers on marked connections are dropped on the way in.
#include "discovery/siteinfo.h"
#include "discovery/netstate.h"
#include "runtime/properties.h"

#include "tests/support/child.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"
#include "tests/runtime/record_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

using vexo::test::RecordCapture;

constexpr uid_t kProbeUid = 65534;

class OwnTrafficDrop {
public:
    OwnTrafficDrop(const std::string& ip, const std::string& protocol, int port)
        : m_table("vexo_dcprobe_" + std::to_string(getpid()))
    {
        const std::string match = "ip daddr " + ip + " " + protocol + " dport " + std::to_string(port);
        const std::string reply = "ip saddr " + ip + " " + protocol + " sport " + std::to_string(port);
        const std::string script = "add table inet " + m_table + "\n" +                                  //
                                   "add chain inet " + m_table +
                                   " out { type filter hook output priority 0; }\n" +                      //
                                   "add chain inet " + m_table + " in { type filter hook input priority 0; }\n" +
                                   "add rule inet " + m_table + " out meta skuid " + std::to_string(kProbeUid) +
                                   " " + match + " ct mark set 0x7665\n" +                                 //
                                   "add rule inet " + m_table + " in ct mark 0x7665 " + reply + " drop\n";
        const auto result = vexo::test::runTool({"nft", "-f", "-"}, script);
        if (result.exitCode != 0)
            throw std::runtime_error("nft: " + result.output);
    }
    ~OwnTrafficDrop() { vexo::test::runTool({"nft", "delete", "table", "inet", m_table}); }
    OwnTrafficDrop(const OwnTrafficDrop&) = delete;
    OwnTrafficDrop& operator=(const OwnTrafficDrop&) = delete;

private:
    std::string m_table;
};

class DcProbeDropped : public testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root";
        m_lab = std::make_unique<vexo::test::Lab>(vexo::test::Lab::fromEnvironment());
        NetLogonResponse response;
        ASSERT_TRUE(querySiteInfo("", m_lab->dcIp(), response, 5.0f));
        m_record = std::make_shared<vexo::DCInfo>();
        m_record->up = true;
        m_record->name = m_lab->dcName();
        m_record->address = m_lab->dcIp();
        m_record->domain = response.domain;
        m_record->flags = response.flags;
    }

    // ProbePorts as the probe uid in a child; its records are checked there.
    void probeAsNobody(const std::function<void(const vexo::DCInfo&)>& check)
    {
        const auto record = m_record;
        const std::string ip = m_lab->dcIp();
        vexo::test::runInChild([&] {
            vexo::Props().put("agentrix.tcp.connect.timeout", "2");
            ASSERT_EQ(setresgid(kProbeUid, kProbeUid, kProbeUid), 0);
            ASSERT_EQ(setresuid(kProbeUid, kProbeUid, kProbeUid), 0);
            RecordCapture capture("network.state");
            vexo::NetworkState::ProbePorts(record, ip);
            check(*record);
        });
    }

    std::unique_ptr<vexo::test::Lab> m_lab;
    vexo::DCInfoPtr m_record;
};

TEST_F(DcProbeDropped, KpasswdDroppedGivesItsBit)
{
    OwnTrafficDrop drop(m_lab->dcIp(), "tcp", 464);
    probeAsNobody([](const vexo::DCInfo& dc) {
        EXPECT_EQ(dc.blockedServices, 0x08u);
        const auto info = RecordCapture::matching("The following services appear to be blocked for DC ");
        ASSERT_EQ(info.size(), 1u);
        EXPECT_THAT(info[0], testing::EndsWith(":  KPasswd"));
    });
}

TEST_F(DcProbeDropped, NtpDroppedOnATimeServerGivesItsBitAfterThreeTries)
{
    m_record->flags |= vexo::DCInfo::FLAG_TIMESERV;
    OwnTrafficDrop drop(m_lab->dcIp(), "udp", 123);
    probeAsNobody([](const vexo::DCInfo& dc) {
        EXPECT_EQ(dc.blockedServices, 0x20u);
        EXPECT_EQ(RecordCapture::count("TryNTP attempt "), 3u);
        EXPECT_EQ(RecordCapture::count("TryNTP attempt 3: RecvWait - timed out"), 1u);
    });
}

}  // namespace
