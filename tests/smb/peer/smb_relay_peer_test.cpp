// The client against a path attacker: the lab's reply server, in the lab's
// client namespace on 127.0.0.1:445, relays the SMB connections to dc1 and
// rewrites dc1's answers (a READ answer replayed for later READs, the
// answer to a CREATE forged as an unsigned error, the NEGOTIATE answer's
// SecurityMode cleared). The client, its sockets sent to the relay while it
// names dc1 (so Kerberos asks for dc1's ticket), refuses each; smbclient
// over the same relay refuses them too.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "net/bsdsockets.h"
#include "smb/client/smbclient.h"
#include "smb/client/smbfh.h"
#include "smb/client/smbserver.h"
#include "smb/client/smbtree.h"
#include "smb/client/smbuser.h"
#include "tests/runtime/scoped_key.h"
#include "tests/smb/support/smb_bytes.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"
#include "wire/netbuf.h"

namespace {

using vexo::test::Lab;

constexpr const char* kRelayAddress = "127.0.0.1";

// A socket of the client that reaches the relay whatever name it resolves.
class RelayedSocket : public vexo::BSDSockets {
public:
    vexo::NetAddr& resolveName(const std::string&) override
    {
        address.init(vexo::NetAddr::IPV4, kRelayAddress);
        return address;
    }
};

// Every SmbServer of the scope connects to the relay.
class ScopedRelay {
public:
    ScopedRelay()
    {
        m_previous = vexo::SmbServer::setNetIFMaker(
            []() -> std::unique_ptr<vexo::NetIF> { return std::make_unique<RelayedSocket>(); });
    }
    ~ScopedRelay() { vexo::SmbServer::setNetIFMaker(std::move(m_previous)); }
    ScopedRelay(const ScopedRelay&) = delete;
    ScopedRelay& operator=(const ScopedRelay&) = delete;

private:
    vexo::SmbServer::NetIFMaker m_previous;
};

class SmbRelayPeer : public testing::Test {
protected:
    void SetUp() override
    {
        const Lab kerberos = m_lab.kerberosFixture();
        m_cache = "FILE:" + m_dir.path() + "/ccache";
        const auto kinit = vexo::test::runTool(
            {"kinit", "-k", "-t", kerberos.clientKeytab(), "-c", m_cache, kerberos.clientPrincipal()});
        ASSERT_EQ(kinit.exitCode, 0) << kinit.output;
    }

    // The relay with one rewrite, until the returned object goes.
    std::unique_ptr<Lab::Service> relay(const std::string& rule)
    {
        const std::string scenario = m_dir.path() + "/" + rule + ".json";
        std::ofstream(scenario) << "{\"transport\": \"tcp\", \"port\": 445, \"mode\": \"forward\", \"target\": \""
                                << m_lab.dcIp() << ":445\", \"framing\": \"nbt\", \"smb_rewrite\": \"" << rule
                                << "\"}\n";
        return std::make_unique<Lab::Service>(
            m_lab, "reply", std::vector<std::string>{"--id", relayId(rule), "--client", scenario});
    }
    static std::string relayId(const std::string& rule) { return "smbrelay-" + rule; }
    // The answers the relay rewrote.
    std::size_t rewritten(const std::string& rule) const
    {
        std::size_t n = 0;
        for (const auto& request : m_lab.requests(relayId(rule)))
            if (std::string(request.bytes.begin(), request.bytes.end()).rfind("rewritten:", 0) == 0)
                ++n;
        return n;
    }

    std::shared_ptr<vexo::SMBClient> scratch() const
    {
        return std::make_shared<vexo::SMBClient>(m_lab.realm().c_str(), "\\\\" + m_lab.dcName() + "\\vexoscratch",
                                                 "A:", m_cache.c_str());
    }
    // Two files of `size` bytes on the scratch share, written straight to
    // dc1.
    void putFiles(std::size_t size)
    {
        auto share = scratch();
        for (const char* name : {"\\relay-a.bin", "\\relay-b.bin"}) {
            auto handle = share->openFile(name, 5, 0, 0x0012019F, 0, 0, 0, 7, 0x80, 2);
            vexo::NetBuf data;
            const std::string bytes(size, name[7]);
            data.putData(bytes.data(), bytes.size());
            share->write(handle, 0, data);
            share->closeFile(handle);
        }
    }
    // smbclient, through the relay, running `commands`: its exit status
    // and output.
    vexo::test::ToolResult smbclientThroughRelay(const std::string& commands) const
    {
        const std::string script = m_dir.path() + "/smbclient.sh";
        {
            std::ofstream out(script);
            out << "export KRB5CCNAME=" << m_cache << "\nexec timeout 60 smbclient --use-kerberos=required -I "
                << kRelayAddress << " //" << m_lab.dcName() << "/vexoscratch -c '" << commands << "' 2>&1\n";
        }
        return vexo::test::runTool({"sh", script});
    }

    const Lab m_lab = Lab::fromEnvironment();
    vexo::test::ScratchDir m_dir{"smbrelay"};
    std::string m_cache;
};

TEST_F(SmbRelayPeer, AReplayedReadAnswerIsRefused)
{
    vexo::test::ScopedKey offer("smb.negotiate.smb2", "yes");
    // Larger than one READ of the client (64 KiB).
    putFiles(200000);
    const auto session = relay("replay-read");
    {
        ScopedRelay relayed;
        auto share = scratch();
        auto handle = share->openFile("\\relay-a.bin", 1, 0, 0x00120089, 0, 0, 0, 7, 0, 2);
        vexo::NetBuf out;
        EXPECT_EQ(vexo::test::smbOutcome([&] { share->read(handle, out, 0, 200000); }).substr(0, 48),
                  "client 18: SMB answer does not match the request");
        EXPECT_EQ(vexo::test::smbOutcome([&] { share->read(handle, out, 0, 10); }).substr(0, 17),
                  "client 0xc0000241");
    }
    EXPECT_GE(rewritten("replay-read"), 1u);
    // smbclient: the second file's READ answered with the first's.
    const std::string local = m_dir.path() + "/b.bin";
    const auto smbclient = smbclientThroughRelay("get relay-a.bin /dev/null; get relay-b.bin " + local);
    std::cout << "smbclient over replay-read: exit " << smbclient.exitCode << "\n" << smbclient.output << "\n";
    std::ifstream fetched(local, std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(fetched)), std::istreambuf_iterator<char>());
    EXPECT_NE(got, std::string(200000, 'a')) << "smbclient took the replayed data";
    EXPECT_NE(smbclient.output.find("NT_STATUS_"), std::string::npos) << smbclient.output;
}

TEST_F(SmbRelayPeer, AnUnsignedErrorIsRefused)
{
    vexo::test::ScopedKey offer("smb.negotiate.smb2", "yes");
    putFiles(1000);
    const auto session = relay("unsigned-error");
    {
        ScopedRelay relayed;
        auto share = scratch();
        share->connect();
        EXPECT_EQ(vexo::test::smbOutcome(
                      [&] { share->openFile("\\relay-a.bin", 1, 0, 0x00120089, 0, 0, 0, 7, 0, 2); }),
                  "client 2: SMB Check Signature: Received message is not signed.");
    }
    EXPECT_EQ(rewritten("unsigned-error"), 1u);
    const std::string local = m_dir.path() + "/a.bin";
    const auto smbclient = smbclientThroughRelay("get relay-a.bin " + local);
    std::cout << "smbclient over unsigned-error: exit " << smbclient.exitCode << "\n" << smbclient.output << "\n";
    EXPECT_EQ(smbclient.output.find("NT_STATUS_OBJECT_NAME_NOT_FOUND"), std::string::npos) << smbclient.output;
    EXPECT_NE(smbclient.output.find("NT_STATUS_"), std::string::npos) << smbclient.output;
    EXPECT_EQ(rewritten("unsigned-error"), 2u);
}

TEST_F(SmbRelayPeer, AClearedSecurityModeStillSignsAndTheValidationRefusesIt)
{
    vexo::test::ScopedKey offer("smb.negotiate.smb2", "yes");
    const auto session = relay("clear-security-mode");
    {
        ScopedRelay relayed;
        auto share = scratch();
        EXPECT_EQ(vexo::test::smbOutcome([&] { share->connect(); }),
                  "client 19: SMB negotiate validation failed: the server's answer differs from its NEGOTIATE "
                  "response.");
    }
    EXPECT_GE(rewritten("clear-security-mode"), 1u);
    const auto smbclient = smbclientThroughRelay("ls");
    std::cout << "smbclient over clear-security-mode: exit " << smbclient.exitCode << "\n"
              << smbclient.output << "\n";
    EXPECT_NE(smbclient.exitCode, 0) << smbclient.output;
    EXPECT_EQ(smbclient.output.find("blocks available"), std::string::npos) << smbclient.output;
}

}  // namespace
