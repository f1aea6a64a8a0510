// The controller probes against the lab's Samba domain controller and its
// chrony: SMB negotiate, SNTP time, the UDP Kerberos probe, the full service
// probe on a record filled from an LDAP ping, and the local NTP detection.
#include "discovery/adsettime.h"
#include "discovery/siteinfo.h"
#include "discovery/netstate.h"
#include "discovery/portprobe.h"
#include "runtime/properties.h"
#include "discovery/smbprobe.h"

#include "tests/runtime/scoped_key.h"
#include "tests/support/lab.h"
#include "tests/support/replyserver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <ctime>
#include <memory>
#include <string>

namespace {

class DcProbePeer : public testing::Test {
protected:
    void SetUp() override { m_lab = std::make_unique<vexo::test::Lab>(vexo::test::Lab::fromEnvironment()); }
    const vexo::test::Lab& lab() const { return *m_lab; }

private:
    std::unique_ptr<vexo::test::Lab> m_lab;
};

TEST_F(DcProbePeer, SambaAnswersTheSmbNegotiate)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(445);
    ASSERT_EQ(inet_pton(AF_INET, lab().dcIp().c_str(), &address.sin_addr), 1);
    std::string text = "untouched";
    EXPECT_EQ(vexo::smbprobe::ProbeSmbNegotiate(address, text), 0);
    EXPECT_EQ(text, "untouched");
}

TEST_F(DcProbePeer, DroppedSynToTheBlackHole)
{
    // Restored however the test ends.
    vexo::test::ScopedKey timeout("agentrix.tcp.connect.timeout", "1");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(445);
    ASSERT_EQ(inet_pton(AF_INET, lab().blackholeIp().c_str(), &address.sin_addr), 1);
    std::string text;
    EXPECT_EQ(vexo::smbprobe::ProbeSmbNegotiate(address, text), 1);
    EXPECT_EQ(text, "Connect failed: 62 Timer expired");
}

TEST_F(DcProbePeer, ControllerClockBySntp)
{
    const int64_t before = time(nullptr);
    const int64_t theirs = vexo::getNtpTime(lab().dcIp());
    const int64_t after = time(nullptr);
    EXPECT_GE(theirs, before - 1);
    EXPECT_LE(theirs, after + 1);
}

TEST_F(DcProbePeer, KdcAnswersTheUdpProbe)
{
    vexo::DCInfo record;
    record.domain = lab().domain();
    EXPECT_TRUE(vexo::TryKerbUdp(record, lab().dcIp()));
}

TEST_F(DcProbePeer, EveryServiceOfThePingedControllerAnswers)
{
    NetLogonResponse response;
    ASSERT_TRUE(querySiteInfo("", lab().dcIp(), response, 5.0f));
    auto record = std::make_shared<vexo::DCInfo>();
    record->up = true;
    record->name = lab().dcName();
    record->address = lab().dcIp();
    record->domain = response.domain;
    record->flags = response.flags;
    vexo::NetworkState::ProbePorts(record, lab().dcIp());
    EXPECT_EQ(record->blockedServices, 0u) << vexo::blockedServicesText(*record);
}

TEST_F(DcProbePeer, LocalNtpServerDetection)
{
    // Nothing holds UDP 123 on the client host.
    EXPECT_FALSE(vexo::isLocalNtpdRunning());
    {
        vexo::test::ReplyServer ntpd("sntp-good", "127.0.0.1");
        EXPECT_TRUE(vexo::isLocalNtpdRunning());
    }
    EXPECT_FALSE(vexo::isLocalNtpdRunning());
}

}  // namespace
