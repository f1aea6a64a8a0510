// The client file API against the lab's Samba DC with the joined
// computer's Kerberos cache: a DCE/RPC bind through a named pipe of IPC$
// (SMB 3.0 and SMB1), and files on the DC's writable share "vexoscratch"
// written, read back, compared with the DC's copy, listed and removed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "smb/client/fileinfo.h"
#include "smb/client/smbclient.h"
#include "smb/client/smbfh.h"
#include "smb/client/smbsearch.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"
#include "tests/smb/support/smb_bytes.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"
#include "tests/support/tshark.h"
#include "wire/netbuf.h"
#include "wire/secdesc.h"

namespace {

using vexo::test::Lab;
using vexo::test::TsharkCapture;

// The SMB requests of a capture with this command (SMB1 and SMB2 command
// numbers as tshark shows them).
std::size_t requestsOf(TsharkCapture& capture, bool smb1, const std::string& command)
{
    const std::string field = smb1 ? "smb.cmd" : "smb2.cmd";
    const std::string response = smb1 ? "smb.flags.response" : "smb2.flags.response";
    std::size_t count = 0;
    for (const auto& row : capture.fields({field, response}, smb1 ? "smb" : "smb2")) {
        std::istringstream commands(row[0]);
        std::istringstream responses(row[1]);
        std::string c;
        std::string r;
        while (std::getline(commands, c, ',')) {
            std::getline(responses, r, ',');
            if (c == command && (r == "0" || r == "False"))
                ++count;
        }
    }
    return count;
}

// A bind of srvsvc 3.0 with NDR, call id 1, fragments up to 4280 bytes.
std::string srvsvcBind()
{
    return vexo::test::fromHex(
        "05000b03 10000000 4800 0000 01000000 b810 b810 00000000 01000000 0000 01 00"
        "c84f324b 7016 d301 1278 5a47bf6ee188 03000000"
        "045d888a eb1c c911 9fe8 08002b104860 02000000");
}

class SmbClientPeer : public testing::Test {
protected:
    void SetUp() override
    {
        m_lab = std::make_unique<Lab>(Lab::fromEnvironment());
        const Lab kerberos = m_lab->kerberosFixture();
        m_cache = "FILE:" + m_dir.path() + "/ccache";
        const auto kinit = vexo::test::runTool(
            {"kinit", "-k", "-t", kerberos.clientKeytab(), "-c", m_cache, kerberos.clientPrincipal()});
        ASSERT_EQ(kinit.exitCode, 0) << kinit.output;
    }
    std::shared_ptr<vexo::SMBClient> client(const std::string& share, const char* service) const
    {
        return std::make_shared<vexo::SMBClient>(m_lab->realm().c_str(), "\\\\" + m_lab->dcName() + "\\" + share,
                                                 service, m_cache.c_str());
    }
    // A bind_ack (type 12) for the bind, through \srvsvc; the handle's kind.
    uint32_t bindThroughThePipe(bool encrypted = false)
    {
        vexo::test::RecordCapture capture("lindra.smb.smbfh", vexo::Logger::TRACE);
        TsharkCapture wire("tcp port 445 and host " + m_lab->dcIp(), "lab0");
        auto ipc = client("IPC$", "IPC");
        auto pipe = ipc->openFile("\\srvsvc", 1, 0, 0x0012019F, 0, 0, 0, 3, 0, 2);
        EXPECT_TRUE(pipe->isValid());
        vexo::NetBuf request;
        const std::string bind = srvsvcBind();
        request.putData(bind.data(), bind.size());
        vexo::NetBuf response;
        ipc->transaction(pipe, request, response, 4280);
        const std::string answer = response.getBytes(response.remaining());
        EXPECT_GE(answer.size(), 24u);
        EXPECT_EQ(answer.size() > 2 ? static_cast<int>(answer[2]) : -1, 12) << vexo::test::toHex(answer);
        const std::string text = pipe->handleText();
        ipc->closeFile(pipe);
        ipc->closeFile(pipe);
        EXPECT_EQ(vexo::test::RecordCapture::count("Closing file handle - " + text + "."), 1u);
        // A pipe that is not there: no handle, nothing to close.
        EXPECT_NE(vexo::test::smbOutcome([&] { ipc->openFile("\\nosuchpipe", 1, 0, 0x0012019F, 0, 0, 0, 3, 0, 2); }),
                  "ok");
        EXPECT_EQ(ipc->openHandleCount(), 0u);
        EXPECT_EQ(vexo::test::RecordCapture::count("Closing file handle"), 1u);
        const bool smb1 = pipe->handleKind == vexo::SmbFH::KIND_SMB1;
        if (encrypted) {
            expectEveryPacketATransform(wire);
        } else {
            // One CLOSE on the wire: the second close and the failed open send none.
            EXPECT_EQ(requestsOf(wire, smb1, smb1 ? "0x04" : "6"), 1u);
            EXPECT_EQ(requestsOf(wire, smb1, smb1 ? "0xa2" : "5"), 2u) << "the pipe and the missing pipe";
        }
        return pipe->handleKind;
    }
    // After the session set-up every SMB message is a transform
    // (ProtocolId 0xFD 'S' 'M' 'B'): tshark reads no command out of them.
    // Now and then tshark takes ciphertext for an SMB2 header and reports a
    // command no SMB2 message has (63761, once in many runs); only
    // the commands the protocol defines (0-18) tell of a message in clear.
    static void expectEveryPacketATransform(TsharkCapture& wire)
    {
        std::size_t transforms = 0;
        for (const auto& row : wire.fields({"smb2.cmd", "smb2.header.transform.msg_size"}, "smb2")) {
            std::istringstream commands(row[0]);
            for (std::string c; std::getline(commands, c, ',');) {
                const int command = std::stoi(c);
                EXPECT_FALSE(command >= 2 && command <= 18) << "SMB2 command " << c << " in clear";
            }
            if (!row[1].empty())
                ++transforms;
        }
        EXPECT_GT(transforms, 0u);
    }
    // What `smbclient -c 'allinfo NAME'` prints on the scratch share.
    std::string allinfo(const std::string& name) const
    {
        const std::string script = m_dir.path() + "/allinfo.sh";
        {
            std::ofstream out(script);
            out << "export KRB5CCNAME=" << m_cache << "\nsmbclient --use-kerberos=required //" << m_lab->dcName()
                << "/vexoscratch -c 'allinfo \"" << name << "\"' 2>&1\n";
        }
        return vexo::test::runTool({"sh", script}).output;
    }
    // The share's files from earlier runs go first.
    void emptyScratch() const
    {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(m_lab->dir() + "/dc/scratch", ignored))
            std::filesystem::remove_all(entry.path(), ignored);
    }
    void copyAndList(std::size_t bytesToCopy = 5u << 20)
    {
        emptyScratch();
        auto share = client("vexoscratch", "A:");
        std::string data(bytesToCopy, '\0');
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>((i * 131 + i / 4093) & 0xFF);
        FILE* in = fmemopen(data.data(), data.size(), "r");
        ASSERT_NE(in, nullptr);
        share->putRemoteFile(in, "\\copy.bin", false);
        std::fclose(in);
        char* bytes = nullptr;
        std::size_t size = 0;
        FILE* out = open_memstream(&bytes, &size);
        share->getRemoteFile("\\copy.bin", out, false);
        std::fclose(out);
        const std::string back(bytes, size);
        std::free(bytes);
        EXPECT_TRUE(back == data) << "read back " << back.size() << " bytes";
        std::ifstream onDc(m_lab->dir() + "/dc/scratch/copy.bin", std::ios::binary);
        std::stringstream dcCopy;
        dcCopy << onDc.rdbuf();
        EXPECT_TRUE(dcCopy.str() == data) << "the DC has " << dcCopy.str().size() << " bytes";

        share->renameFile("\\copy.bin", "\\Moved.bin", 0x16);
        vexo::FileInfo info(vexo::FileInfo::FILE_INFO, 22);
        share->queryPathInfo("\\Moved.bin", info);
        EXPECT_EQ(info.endOfFile, data.size());
        const std::string moved = allinfo("Moved.bin");
        EXPECT_NE(moved.find("stream: [::$DATA], " + std::to_string(info.endOfFile) + " bytes"), std::string::npos)
            << moved;
        const std::string wide = "caf\xc3\xa9 \xe4\xb8\xad.txt";
        FILE* small = fmemopen(const_cast<char*>("x\n"), 2, "r");
        share->putRemoteFile(small, "\\" + wide, true);
        std::fclose(small);
        std::vector<std::string> names;
        {
            vexo::SMBSrchList search(*share, "\\", "*", 0x16, 3);
            vexo::FileInfo entry(vexo::FileInfo::FILE_INFO, 3);
            while (search.next(entry))
                names.push_back(entry.name);
        }
        EXPECT_NE(std::find(names.begin(), names.end(), "Moved.bin"), names.end());
        EXPECT_NE(std::find(names.begin(), names.end(), wide), names.end());
        share->deleteFile("\\Moved.bin");
        share->deleteFile("\\" + wide);
        EXPECT_NE(allinfo("Moved.bin").find("NT_STATUS_OBJECT_NAME_NOT_FOUND"), std::string::npos);
        share->makeDirectory("\\sub");
        const std::string made = allinfo("sub");
        EXPECT_NE(made.find("attributes: D"), std::string::npos) << made;
        share->removeDirectory("\\sub");
        EXPECT_NE(allinfo("sub").find("NT_STATUS_OBJECT_NAME_NOT_FOUND"), std::string::npos);
    }

    // 300 files of 60-character names, listed by SMBSrchList and by
    // smbclient alike; then removed.
    void listingAgreesWithSmbclient()
    {
        emptyScratch();
        auto share = client("vexoscratch", "A:");
        std::vector<std::string> made;
        for (int i = 0; i < 300; ++i) {
            char name[64];
            std::snprintf(name, sizeof(name), "n%03d-%s", i, std::string(55, static_cast<char>('a' + i % 26)).c_str());
            made.emplace_back(name);
            share->closeFile(share->openFile(("\\" + made.back()).c_str(), 0, 0, 0x120116, 0, 0, 0, 3, 0, 2));
        }
        std::vector<std::string> listed;
        {
            vexo::SMBSrchList search(*share, "\\", "*", 0x16, 3);
            vexo::FileInfo entry(vexo::FileInfo::FILE_INFO, 3);
            while (search.next(entry))
                if (entry.name != "." && entry.name != "..")
                    listed.push_back(entry.name);
        }
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, made);
        const std::string script = m_dir.path() + "/ls.sh";
        {
            std::ofstream out(script);
            out << "export KRB5CCNAME=" << m_cache << "\nsmbclient --use-kerberos=required //" << m_lab->dcName()
                << "/vexoscratch -c ls\n";
        }
        const auto ls = vexo::test::runTool({"sh", script});
        std::vector<std::string> theirs;
        std::istringstream lines(ls.output);
        for (std::string line; std::getline(lines, line);) {
            const auto start = line.find_first_not_of(' ');
            if (start == std::string::npos || line.compare(start, 1, "n") != 0)
                continue;
            theirs.push_back(line.substr(start, 60));
        }
        std::sort(theirs.begin(), theirs.end());
        EXPECT_EQ(theirs, made) << ls.output.substr(0, 400);
        for (const auto& name : made)
            share->deleteFile("\\" + name);
    }

    std::unique_ptr<Lab> m_lab;
    vexo::test::ScratchDir m_dir{"smbclient"};
    std::string m_cache;
};

TEST_F(SmbClientPeer, APipeOfIpcAnswersABindOverSmb3)
{
    vexo::test::ScopedKey offer("smb.negotiate.smb2", "yes");
    EXPECT_EQ(bindThroughThePipe(), vexo::SmbFH::KIND_SMB2);
}

TEST_F(SmbClientPeer, APipeOfIpcAnswersABindOverSmb1)
{
    Lab::DcProfile smb1(*m_lab, "smb1");
    vexo::test::ScopedKey offer("smb.negotiate.smb2", "no");
    EXPECT_EQ(bindThroughThePipe(), vexo::SmbFH::KIND_SMB1);
}

TEST_F(SmbClientPeer, FilesOnTheScratchShareOverSmb3)
{
    vexo::test::ScopedKey offer("smb.negotiate.smb2", "yes");
    copyAndList();
}

TEST_F(SmbClientPeer, FilesOnTheScratchShareOverSmb1)
{
    Lab::DcProfile smb1(*m_lab, "smb1");
    vexo::test::ScopedKey offer("smb.negotiate.smb2", "no");
    copyAndList();
    listingAgreesWithSmbclient();
}

TEST_F(SmbClientPeer, AListingAgreesWithSmbclientOverSmb3)
{
    vexo::test::ScopedKey offer("smb.negotiate.smb2", "yes");
    listingAgreesWithSmbclient();
}

TEST_F(SmbClientPeer, AnEncryptingShareCarriesThePipeAndAFile)
{
    Lab::DcProfile encrypt(*m_lab, "encrypt");
    vexo::test::ScopedKey offer("smb.negotiate.smb2", "yes");
    EXPECT_EQ(bindThroughThePipe(true), vexo::SmbFH::KIND_SMB2);
    TsharkCapture wire("tcp port 445 and host " + m_lab->dcIp(), "lab0");
    copyAndList(1u << 20);
    expectEveryPacketATransform(wire);
}

TEST_F(SmbClientPeer, Smb1SecurityDescriptorOfTheShareRootIsWhatSmbcaclsPrints)
{
    Lab::DcProfile smb1(*m_lab, "smb1");
    vexo::test::ScopedKey offer("smb.negotiate.smb2", "no");
    emptyScratch();
    auto share = client("vexoscratch", "A:");
    auto root = share->openFile("\\", 1, 0, 0x00020000, 0, 0, 0, 7, 0, 2);
    vexo::SecurityDescriptor descriptor(1, 0);
    share->ntTransGetSecDesc(root, 7, descriptor);
    share->closeFile(root);

    const std::string script = m_dir.path() + "/cacls.sh";
    {
        std::ofstream out(script);
        out << "export KRB5CCNAME=" << m_cache << "\nsmbcacls --use-kerberos=required "
            << "--numeric //" << m_lab->dcName() << "/vexoscratch '\\'\n";
    }
    const auto cacls = vexo::test::runTool({"sh", script});
    std::string owner;
    uint32_t aces = 0;
    std::istringstream lines(cacls.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("OWNER:", 0) == 0)
            owner = line.substr(6);
        else if (line.rfind("ACL:", 0) == 0)
            ++aces;
    }
    ASSERT_FALSE(owner.empty()) << cacls.output;
    EXPECT_EQ(descriptor.getOwner().toString(), owner);
    EXPECT_EQ(descriptor.getDACL().getACECount(), aces) << cacls.output;
}

}  // namespace
