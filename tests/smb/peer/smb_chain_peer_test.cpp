// The connection chain against the lab's Samba DC: a tree connect to
// \\dc1.vexolab.test\IPC$ with the joined computer's Kerberos cache in each
// smb.conf profile (default: SMB 3.0; smb2only: 2.0.2; smb1: NT LM 0.12;
// encrypt: SMB 3.0 with every message encrypted), tshark decoding the wire
// on "lab0", the DC's captured answers replayed with a flipped signature
// byte, and a server that closes every connection.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "krb5/gsskerberos.h"
#include "runtime/error_util.h"
#include "smb/client/smb1packet.h"
#include "smb/client/smb3packet.h"
#include "smb/client/smbserver.h"
#include "smb/client/smbtree.h"
#include "smb/client/smbuser.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"
#include "tests/smb/support/scripted_gss.h"
#include "tests/smb/support/scripted_server.h"
#include "tests/smb/support/smb2_server_double.h"
#include "tests/smb/support/smb_bytes.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"
#include "tests/support/tshark.h"

namespace {

using vexo::test::fromHex;
using vexo::test::Lab;
using vexo::test::TsharkCapture;

// The joined computer's credential cache, made from its keytab for the test.
class MachineCache {
public:
    explicit MachineCache(const Lab& lab) : m_dir("smbchain")
    {
        const Lab kerberos = lab.kerberosFixture();
        m_name = "FILE:" + m_dir.path() + "/ccache";
        const auto kinit = vexo::test::runTool(
            {"kinit", "-k", "-t", kerberos.clientKeytab(), "-c", m_name, kerberos.clientPrincipal()});
        EXPECT_EQ(kinit.exitCode, 0) << kinit.output;
    }
    const std::string& name() const { return m_name; }
    std::string klist() const { return vexo::test::runTool({"klist", "-c", m_name}).output; }

private:
    vexo::test::ScratchDir m_dir;
    std::string m_name;
};

vexo::SmbParams ipcParams(const Lab& lab, const std::string& server, const std::string& cache)
{
    vexo::SmbParams params;
    params.domain = lab.realm();
    params.setUNC("\\\\" + server + "\\IPC$");
    params.service = "IPC";
    params.credCache = cache;
    return params;
}

// TRACE records of the chain's channels, and of the socket layer.
class ChainRecords {
public:
    ChainRecords()
    {
        for (const char* channel : {"lindra.smb.smbserver", "lindra.smb.smbuser", "lindra.smb.smbtree",
                                    "lindra.smb.smbobject", "lindra.smb.smb2packet", "lindra.smb.smb3packet",
                                    "lindra.smb.smbpacket", "smb.util.kerberos", "net.trace"})
            m_captures.push_back(std::make_unique<vexo::test::RecordCapture>(channel, vexo::Logger::TRACE));
    }
    // No record holds the bytes in hex, either case.
    static void expectNowhere(const std::string& secret, const char* what)
    {
        ASSERT_FALSE(secret.empty()) << what;
        std::string lower = vexo::test::toHex(secret);
        std::string upper = lower;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (const auto& record : vexo::test::RecordCapture::matching(""))
            EXPECT_TRUE(record.find(lower) == std::string::npos && record.find(upper) == std::string::npos)
                << what << " logged: " << record;
    }

private:
    std::vector<std::unique_ptr<vexo::test::RecordCapture>> m_captures;
};

// The DC's answers in the capture, one SMB message each (session headers
// taken off), in the order they came, connection after connection.
std::vector<std::string> capturedAnswers(TsharkCapture& capture, const Lab& lab)
{
    std::vector<std::pair<int, std::string>> streams;
    for (const auto& row : capture.fields({"tcp.stream", "tcp.payload"}, "ip.src == " + lab.dcIp() + " && tcp.len > 0")) {
        const int stream = std::stoi(row.at(0));
        if (streams.empty() || streams.back().first != stream)
            streams.emplace_back(stream, std::string());
        streams.back().second += fromHex(row.at(1));
    }
    std::vector<std::string> messages;
    for (const auto& [stream, bytes] : streams) {
        std::size_t at = 0;
        while (at + 4 <= bytes.size()) {
            const std::size_t length = (static_cast<uint8_t>(bytes[at + 1]) << 16) |
                                       (static_cast<uint8_t>(bytes[at + 2]) << 8) | static_cast<uint8_t>(bytes[at + 3]);
            messages.push_back(bytes.substr(at + 4, length));
            at += 4 + length;
        }
    }
    return messages;
}

// The replayed answers, one per request, whatever the request.
vexo::test::SmbScript::Responder replaying(std::vector<std::string> answers)
{
    auto next = std::make_shared<std::size_t>(0);
    return [answers = std::move(answers), next](const std::string&, int) {
        std::vector<std::string> out;
        if (*next < answers.size())
            out.push_back(answers[(*next)++]);
        return out;
    };
}

std::string outcomeOf(const std::function<void()>& call)
{
    return vexo::test::smbOutcome(call);
}

class SmbChainPeer : public testing::Test {
protected:
    void SetUp() override
    {
        m_lab = std::make_unique<Lab>(Lab::fromEnvironment());
        m_cache = std::make_unique<MachineCache>(*m_lab);
    }
    const Lab& lab() const { return *m_lab; }
    const MachineCache& cache() const { return *m_cache; }
    std::shared_ptr<vexo::SmbTree> dcTree() const
    {
        return std::make_shared<vexo::SmbTree>(ipcParams(lab(), lab().dcName(), cache().name()));
    }

private:
    std::unique_ptr<Lab> m_lab;
    std::unique_ptr<MachineCache> m_cache;
};

TEST_F(SmbChainPeer, DefaultProfileConnectsIpcOverSmb3SignedThroughout)
{
    vexo::test::ScopedKey offer("smb.negotiate.smb2", "yes");
    ChainRecords records;
    TsharkCapture capture("tcp port 445 and host " + lab().dcIp(), "lab0");
    auto tree = dcTree();
    ASSERT_EQ(outcomeOf([&] { tree->connect(); }), "ok");
    auto user = tree->getUser(false);
    auto server = user->getServer(false);
    EXPECT_TRUE(tree->isConnected());
    EXPECT_NE(dynamic_cast<vexo::Smb3Packet*>(server->codec().get()), nullptr);
    EXPECT_TRUE(server->signingActive());
    EXPECT_FALSE(user->encryptData());
    EXPECT_NE(cache().klist().find("cifs/" + lab().dcName() + "@" + lab().realm()), std::string::npos)
        << cache().klist();
    EXPECT_GE(vexo::test::RecordCapture::count("SMB client successfully verified signature for SMB2 SESSION_SETUP"), 1u);
    EXPECT_EQ(vexo::test::RecordCapture::count("SMB client successfully verified signature for SMB2 TREE_CONNECT"), 1u);
    // The DC confirms the negotiation in a signed answer.
    EXPECT_EQ(vexo::test::RecordCapture::count("SMB client successfully verified signature for SMB2 IOCTL"), 1u);
    EXPECT_EQ(vexo::test::RecordCapture::count("SMB negotiation validated with server"), 1u);

    const std::string sessionKey = user->gss().getCryptoKey();
    ChainRecords::expectNowhere(sessionKey, "the session key");
    ChainRecords::expectNowhere(user->signingKey(), "the signing key");
    ChainRecords::expectNowhere(user->encryptionKey(), "the encryption key");
    ChainRecords::expectNowhere(user->decryptionKey(), "the decryption key");

    // Dropped, the chain disconnects the tree, then logs off.
    tree.reset();
    user.reset();
    server.reset();
    const auto syns = capture.fields({"tcp.stream"}, "tcp.flags.syn == 1 && tcp.flags.ack == 0");
    EXPECT_EQ(syns.size(), 2u) << "SMB1 first, then SMB2 on a new connection";
    const auto requests = capture.fields({"smb2.cmd", "smb2.flags.signature"}, "smb2 && smb2.flags.response == 0");
    std::vector<std::string> commands;
    for (const auto& row : requests)
        commands.push_back(row.at(0));
    EXPECT_EQ(commands, (std::vector<std::string>{"0", "1", "3", "11", "4", "2"}));
    for (std::size_t i = 2; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].at(1), "1") << "request " << i << " unsigned";
    // Every answer after the set-up is signed (the DC requires signing).
    const auto answers =
        capture.fields({"smb2.cmd", "smb2.flags.signature", "smb2.nt_status"}, "smb2 && smb2.flags.response == 1");
    // Two NEGOTIATE answers (the first to the SMB1 request), SESSION_SETUP,
    // TREE_CONNECT, the negotiate validation's IOCTL, TREE_DISCONNECT,
    // LOGOFF.
    ASSERT_EQ(answers.size(), 7u);
    EXPECT_EQ(answers[2].at(0), "1");
    EXPECT_EQ(answers[2].at(2), "0x00000000") << "Kerberos completes in one leg";
    for (std::size_t i = 2; i < answers.size(); ++i)
        EXPECT_EQ(answers[i].at(1), "1") << "answer to " << answers[i].at(0) << " unsigned";

    // The same answers replayed to a new chain verify; one flipped
    // signature byte in the tree connect's answer is refused.
    const std::vector<std::string> dcAnswers = capturedAnswers(capture, lab());
    // SMB1 negotiate, negotiate, set-up, tree connect, validation, tree
    // disconnect, logoff.
    ASSERT_EQ(dcAnswers.size(), 7u);
    for (const bool flip : {false, true}) {
        SCOPED_TRACE(flip ? "flipped" : "as captured");
        std::vector<std::string> replay(dcAnswers.begin(), dcAnswers.begin() + 5);
        if (flip)
            replay[3][60] = static_cast<char>(replay[3][60] ^ 0x01);
        auto script = std::make_shared<vexo::test::SmbScript>();
        script->respond = replaying(replay);
        auto gss = std::make_shared<vexo::test::GssScript>();
        gss->steps = {{"AP-REQ", 1}, {"", 0}};
        gss->sessionKey = sessionKey;
        vexo::test::ScopedSmbScript scripted(script);
        vexo::test::ScopedGssScript scriptedGss(gss);
        auto replayed = dcTree();
        EXPECT_EQ(outcomeOf([&] { replayed->connect(); }),
                  flip ? "client 2: SMB Check Signature: Received Signature is different from computed signature."
                       : "ok");
        replayed->abortConnect();  // nothing more to answer
    }
}

TEST_F(SmbChainPeer, Smb2OnlyProfileSignsWithHmacSha256)
{
    Lab::DcProfile profile(lab(), "smb2only");
    ChainRecords records;
    auto tree = dcTree();
    ASSERT_EQ(outcomeOf([&] { tree->connect(); }), "ok");
    auto server = tree->getUser(false)->getServer(false);
    auto* codec = server->codec().get();
    EXPECT_EQ(dynamic_cast<vexo::Smb3Packet*>(codec), nullptr);
    EXPECT_NE(dynamic_cast<vexo::Smb2Packet*>(codec), nullptr);
    EXPECT_EQ(codec->signAlgorithmName(), "hmac-sha256");
    EXPECT_EQ(vexo::test::RecordCapture::count("back to Smb2Packet..."), 1u);
    EXPECT_EQ(vexo::test::RecordCapture::count("SMB client successfully verified signature for SMB2 TREE_CONNECT"), 1u);
    EXPECT_EQ(outcomeOf([&] { tree->disconnect(); }), "ok");
    EXPECT_EQ(vexo::test::RecordCapture::count("SMB client successfully verified signature for SMB2 TREE_DISCONNECT"),
              1u);
}

TEST_F(SmbChainPeer, Smb1ProfileSignsWithMd5BothWays)
{
    Lab::DcProfile profile(lab(), "smb1");
    vexo::test::ScopedKey offer("smb.negotiate.smb2", "false");
    ChainRecords records;
    TsharkCapture capture("tcp port 445 and host " + lab().dcIp(), "lab0");
    auto tree = dcTree();
    ASSERT_EQ(outcomeOf([&] { tree->connect(); }), "ok");
    auto server = tree->getUser(false)->getServer(false);
    EXPECT_NE(dynamic_cast<vexo::Smb1Packet*>(server->codec().get()), nullptr);
    EXPECT_EQ(server->codec()->signAlgorithmName(), "md5");
    EXPECT_TRUE(server->signingActive());
    EXPECT_EQ(vexo::test::RecordCapture::count("SMB client successfully verified signature for SMB TREE_CONNECT_ANDX"),
              1u);
    tree.reset();
    server.reset();
    // Our requests after the set-up carry a signature, and so do the DC's
    // answers.
    const auto rows = capture.fields({"smb.cmd", "smb.flags.response", "smb.signature"}, "smb");
    std::vector<std::string> seen;
    for (const auto& row : rows) {
        // The first command of an AndX chain.
        const std::string command = row.at(0).substr(0, row.at(0).find(','));
        seen.push_back(command + (row.at(1) == "1" ? " answer" : " request"));
        if (command == "0x75" || command == "0x71" || command == "0x74") {
            EXPECT_NE(row.at(2), "00:00:00:00:00:00:00:00") << seen.back();
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"0x72 request", "0x72 answer", "0x73 request", "0x73 answer",
                                              "0x75 request", "0x75 answer", "0x71 request", "0x71 answer",
                                              "0x74 request", "0x74 answer"}));
}

TEST_F(SmbChainPeer, WithoutTheSmb2OfferTheDefaultProfileRefusesClearly)
{
    vexo::test::ScopedKey offer("smb.negotiate.smb2", "false");
    auto tree = dcTree();
    const auto start = std::chrono::steady_clock::now();
    // Samba's minimum is SMB2_02: it answers NT LM 0.12 alone with dialect
    // index 0xFFFF.
    EXPECT_EQ(outcomeOf([&] { tree->connect(); }),
              "client 12: SMB Negotiate: Server supports none of the dialects offered");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "no waiting out a time-out";
}

TEST_F(SmbChainPeer, EncryptProfileEncryptsEveryMessageAfterTheSetUp)
{
    Lab::DcProfile profile(lab(), "encrypt");
    TsharkCapture capture("tcp port 445 and host " + lab().dcIp(), "lab0");
    auto tree = dcTree();
    ASSERT_EQ(outcomeOf([&] { tree->connect(); }), "ok");
    auto user = tree->getUser(false);
    EXPECT_TRUE(user->encryptData());
    EXPECT_EQ(outcomeOf([&] { tree->disconnect(); }), "ok");
    EXPECT_FALSE(tree->isConnected());
    tree.reset();
    user.reset();

    // The NBT payloads in order: after the final SESSION_SETUP answer,
    // every message in either direction is a transform.
    std::vector<std::string> payloads;
    for (const auto& row : capture.fields({"tcp.payload"}, "tcp.len > 0"))
        payloads.push_back(fromHex(row.at(0)));
    std::size_t setupDone = payloads.size();
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        const std::string& p = payloads[i];
        if (p.size() >= 68 && p.compare(4, 4, "\xFESMB") == 0 && vexo::test::le16At(p, 16) == 1 &&
            (vexo::test::le32At(p, 20) & 1) != 0 && vexo::test::le32At(p, 12) == 0)
            setupDone = i;
    }
    ASSERT_LT(setupDone + 4, payloads.size());
    for (std::size_t i = setupDone + 1; i < payloads.size(); ++i)
        EXPECT_EQ(vexo::test::toHex(payloads[i].substr(4, 4)), "fd534d42") << "message " << i;
}

TEST_F(SmbChainPeer, AServerThatClosesEveryConnectionAbortsTheChainQuickly)
{
    const std::string ip = lab().replyIps().at(0);
    Lab::Service reply(lab(), "reply", {"--id", "smbchainclose", "--address", ip, "smb-close"});
    auto tree = std::make_shared<vexo::SmbTree>(ipcParams(lab(), ip, cache().name()));
    std::vector<std::string> kinds;
    for (int attempt = 0; attempt < 6; ++attempt) {
        if (attempt == 1) {
            // The server drains what came before it closes for good: the
            // next send then meets a closed socket.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (lab().requests("smbchainclose").empty() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ASSERT_FALSE(lab().requests("smbchainclose").empty()) << "the reply server never ended the connection";
        }
        const auto start = std::chrono::steady_clock::now();
        try {
            tree->connect();
            kinds.push_back("connected");
        } catch (const VEXOException& e) {
            kinds.push_back(std::string(e.typeName()) + (e.rc() == vexo::SmbServer::CONNECTION_ABORTED ? " aborted" : ""));
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "attempt " << attempt;
    }
    std::string all;
    for (const auto& k : kinds)
        all += k + "; ";
    std::cout << "failures in order: " << all << "\n";
    // The first exchange's socket or framing failure aborts the connection
    // (what the stream holds is unknown after it): every later call fails
    // at once.
    ASSERT_FALSE(kinds.empty());
    EXPECT_TRUE(kinds[0] == "BSDSocketsException" || kinds[0] == "NBTException" || kinds[0] == "NetIFException")
        << all;
    for (std::size_t i = 1; i < kinds.size(); ++i)
        EXPECT_EQ(kinds[i], "SMBClientException aborted") << all;

    // A new chain to the DC is not held off.
    auto dc = dcTree();
    EXPECT_EQ(outcomeOf([&] { dc->connect(); }), "ok");
}

}  // namespace
