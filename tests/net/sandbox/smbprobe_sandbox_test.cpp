// The SMB negotiate probe against reply servers on a private network: what
// it sends, and its result and text for each way a peer can behave.
#include "discovery/smbprobe.h"

#include "tests/support/nftdrop.h"
#include "tests/support/replyserver.h"
#include "tests/support/sandbox.h"
#include "runtime/properties.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using vexo::test::ReplyServer;

// The server logs a closed connection once it has drained it, later still
// on a busy machine: wait for it (up to ten seconds).
std::vector<vexo::test::LabRequest> requestsOf(const ReplyServer& server)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto requests = server.requests();
    while (requests.empty() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        requests = server.requests();
    }
    return requests;
}

sockaddr_in smbAddress(const std::string& ip, int port = 445)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    return address;
}

struct PeerRow {
    const char* name;
    const char* scenario;  // "" = nothing listens
    bool dropSyn;
    int result;
    const char* text;  // expected errorText; "untouched" when it must stay
};

class SmbProbePeers : public testing::TestWithParam<PeerRow> {};

TEST_P(SmbProbePeers, ResultAndText)
{
    const PeerRow row = GetParam();
    vexo::test::Sandbox sb;
    sb.privateNetwork();
    sb.run([row] {
        vexo::Props().put("agentrix.tcp.connect.timeout", "1");
        const std::string ip = vexo::test::randomLoopbackAddress();
        std::unique_ptr<ReplyServer> server;
        if (row.scenario[0] != '\0')
            server = std::make_unique<ReplyServer>(row.scenario, ip);
        vexo::test::NftDrop drop;
        if (row.dropSyn)
            drop.dropInput(ip, 445);
        std::string text = "untouched";
        EXPECT_EQ(vexo::smbprobe::ProbeSmbNegotiate(smbAddress(ip), text), row.result);
        EXPECT_EQ(text, row.text);
        if (server && !row.dropSyn) {
            // One request on one connection (a server that keeps the
            // connection also logs its end, as an empty entry).
            const auto requests = requestsOf(*server);
            ASSERT_GE(requests.size(), 1u);
            EXPECT_EQ(requests[0].bytes, vexo::smbprobe::buildNegotiateRequest());
            for (std::size_t i = 1; i < requests.size(); ++i)
                EXPECT_TRUE(requests[i].bytes.empty());
        }
    });
}

INSTANTIATE_TEST_SUITE_P(
    Table, SmbProbePeers,
    testing::Values(
        PeerRow{"acceptAndClose", "smb-close", false, 1, "Can't receive any samba negotiation response."},
        PeerRow{"oneByteBanner", R"({"transport": "tcp", "port": 445, "mode": "hang", "banner_hex": "00"})", false,
                0, "untouched"},
        PeerRow{"nonSmbReply", R"({"transport": "tcp", "port": 445, "reply_hex": "ff"})", false, 0, "untouched"},
        PeerRow{"neverAnswers", "smb-hang", false, 62, "Read failed: 62 Timer expired"},
        PeerRow{"droppedSyn", "smb-hang", true, 1, "Connect failed: 62 Timer expired"},
        PeerRow{"refused", "", false, 1, "Connect failed: 111 Connection refused"}),
    [](const testing::TestParamInfo<PeerRow>& info) { return std::string(info.param.name); });

TEST(SmbProbeRequest, Smb1OnlyWhenConfigured)
{
    vexo::test::Sandbox sb;
    sb.privateNetwork();
    sb.run([] {
        vexo::Props().put("smb.negotiate.smb2", "no");
        ReplyServer server("smb-close");
        std::string text;
        EXPECT_EQ(vexo::smbprobe::ProbeSmbNegotiate(smbAddress(server.address()), text), 1);
        const auto requests = requestsOf(server);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].bytes.size(), 51u);
        EXPECT_EQ(requests[0].bytes[3], 0x2f);
    });
}

}  // namespace
