// SMBClient over a scripted SMB1 server (support/smb1_server_double): the
// fall-back of a set by path to a handle, and directory searches with their
// resume state and end statuses.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "smb/client/fileinfo.h"
#include "smb/client/smbclient.h"
#include "smb/client/smbsearch.h"
#include "tests/smb/support/client_world.h"
#include "tests/smb/support/scripted_gss.h"
#include "tests/smb/support/scripted_server.h"
#include "tests/smb/support/smb1_server_double.h"
#include "tests/smb/support/smb2_file_share.h"
#include "tests/smb/support/smb2_server_double.h"
#include "tests/smb/support/smb_bytes.h"

namespace {

using vexo::SMBClient;
using vexo::test::le16;
using vexo::test::le16At;
using vexo::test::le32;
using vexo::test::le32At;
using vexo::test::Smb2FileShare;

// Command codes, compared with byte 4 of a request, right behind the four-byte protocol mark.
constexpr uint8_t CLOSE = 0x04;
constexpr uint8_t TRANS2 = 0x32;
constexpr uint8_t NT_CREATE_ANDX = 0xA2;
// Subcommands of TRANS2, kept in its setup word.
constexpr uint16_t FIND_FIRST2 = 1;
constexpr uint16_t FIND_NEXT2 = 2;
constexpr uint16_t SET_PATH_INFORMATION = 6;
constexpr uint16_t SET_FILE_INFORMATION = 8;
constexpr uint16_t kFid = 0x4001;

// Where a TRANS2 request keeps its subcommand and its parameters' offset.
constexpr std::size_t kTrans2SetupAt = 61;
// Both positions count from the start of the SMB1 header: 32 bytes of header, 1 of word count and
// 20 of words give 53; 8 more give 61.
constexpr std::size_t kTrans2ParamOffsetAt = 53;

uint16_t subcommandOf(const std::string& request)
{
    // Other commands yield 0, which lets seen() look for them with its default subcommand. The
    // cast matters where char is signed, since a code such as 0xA2 would be negative.
    return static_cast<uint8_t>(request[4]) == TRANS2 ? le16At(request, kTrans2SetupAt) : 0;
}

std::string paramsOf(const std::string& request)
{
    // The stored offset counts from the start of the request, so it can be used as an index
    // directly. The result runs to the end of the request, with any data behind the parameters.
    return request.substr(le16At(request, kTrans2ParamOffsetAt));
}

// An NT_CREATE_ANDX answer of the handle kFid.
std::string createWords()
{
    // 68 bytes, the 34 words of this answer, with the handle at offset 5. The zero bytes are built
    // by count or from a character list, because a plain literal would end at the first of them.
    return std::string{'\xFF', '\0'} + le16(0) + std::string(1, '\0') + le16(kFid) + le32(1) + std::string(32, '\0') +
           le32(0x20) + std::string(16, '\0') + le16(0) + le16(0) + std::string(1, '\0');
}

// A client of \\dc1.vexolab.test\vexoscratch over the lab DC's SMB1 answer.
class Smb1Rig : public vexo::test::ClientWorld {
public:
    // The server member has an initialiser, so it exists before this body runs. The client is made
    // last, when the answers, the key and the token steps are all in place.
    Smb1Rig()
    {
        server->negotiateAnswer = vexo::test::smbFixture(SMB_FIXTURES, "negotiate_smb1_answer").substr(4);
        server->sessionKey = std::string(16, '\x5a');
        script->respond = vexo::test::Smb1ServerDouble::responder(server);
        gss->steps = {{"AP-REQ token", 1}, {"", 0}};
        // Both ends must hold the same key, so it is copied from the server instead of being
        // written out twice.
        gss->sessionKey = server->sessionKey;
        client = std::make_shared<SMBClient>("vexolab.test", "\\\\dc1.vexolab.test\\vexoscratch", "A:",
                                             "FILE:/tmp/vexo-smb1-client-test-ccache");
    }

    // The requests seen of one command (and TRANS2 subcommand).
    std::vector<std::string> seen(uint8_t command, uint16_t subcommand = 0) const
    {
        std::vector<std::string> out;
        // Both must match, so a search for TRANS2 requests has to name the subcommand it wants;
        // with the default 0 it would find none of those used here.
        for (const std::string& r : server->seen)
            if (static_cast<uint8_t>(r[4]) == command && subcommandOf(r) == subcommand)
                out.push_back(r);
        return out;
    }

    std::shared_ptr<vexo::test::Smb1ServerDouble> server = std::make_shared<vexo::test::Smb1ServerDouble>();
    std::shared_ptr<SMBClient> client;
};

// A server that refuses sets by path with `refusal` and takes them by handle.
void refuseSetsByPath(Smb1Rig& rig, uint32_t refusal)
{
    // The refusal is captured by value, as the server keeps this function after refuseSetsByPath
    // has returned.
    rig.server->fileCommand = [refusal](const std::string& request, uint32_t& status, std::string& words,
                                        std::string& bytes) {
        switch (static_cast<uint8_t>(request[4])) {
        case NT_CREATE_ANDX:
            words = createWords();
            return;
        case TRANS2:
            // Just the set by path is refused. Any other subcommand, such as the set by handle,
            // succeeds with two zero bytes of parameters.
            if (subcommandOf(request) == SET_PATH_INFORMATION)
                status = refusal;
            else
                vexo::test::smb1Trans2Answer(le16(0), "", words, bytes);
            return;
        // CLOSE ends here, with the answer left as the double passed it in.
        default:
            return;
        }
    };
}

TEST(Smb1Client, ASetByPathThatTheServerRefusesGoesThroughAHandleFromThenOn)
{
    for (const uint32_t refusal : {124u, 14u}) {
        SCOPED_TRACE(refusal);
        // A new rig for each refusal: the client remembers to go by handle, so with a shared one
        // the second code would never be put to the test.
        Smb1Rig rig;
        refuseSetsByPath(rig, refusal);
        vexo::FileInfo dispose(vexo::FileInfo::FILE_INFO, 13);
        EXPECT_EQ(vexo::test::smbOutcome([&] { rig.client->setPathInfo("\\gone.txt", dispose); }), "ok");
        EXPECT_EQ(rig.client->flags(), SMBClient::SET_PATH_INFO_BY_HANDLE);
        // The path request and its one recovery, then the handle.
        ASSERT_EQ(rig.seen(TRANS2, SET_PATH_INFORMATION).size(), 2u);
        ASSERT_EQ(rig.seen(TRANS2, SET_FILE_INFORMATION).size(), 1u);
        // The first parameter word is the handle, and it must be the one handed out by
        // createWords().
        EXPECT_EQ(le16At(paramsOf(rig.seen(TRANS2, SET_FILE_INFORMATION).at(0)), 0), kFid);
        EXPECT_EQ(rig.seen(CLOSE).size(), 1u);
        // The handle lives for one set and is closed again, leaving nothing open on the client.
        EXPECT_EQ(rig.client->openHandleCount(), 0u);

        // The second set asks the path no more.
        EXPECT_EQ(vexo::test::smbOutcome([&] { rig.client->setPathInfo("\\gone2.txt", dispose); }), "ok");
        // Still the 2 from the first set, while the sets by handle grow from 1 to 2.
        EXPECT_EQ(rig.seen(TRANS2, SET_PATH_INFORMATION).size(), 2u);
        EXPECT_EQ(rig.seen(TRANS2, SET_FILE_INFORMATION).size(), 2u);
        // One open for each set: the handle of the first is not kept for the second.
        EXPECT_EQ(rig.seen(NT_CREATE_ANDX).size(), 2u);
        EXPECT_EQ(rig.client->flags(), SMBClient::SET_PATH_INFO_BY_HANDLE);
    }
}

TEST(Smb1Client, AnyOtherRefusalOfASetByPathRaisesAndChangesNothing)
{
    Smb1Rig rig;
    refuseSetsByPath(rig, 0xC0000022);
    vexo::FileInfo dispose(vexo::FileInfo::FILE_INFO, 13);
    // 17 characters are exactly "server 0xc0000022"; whatever text follows is not compared.
    EXPECT_EQ(vexo::test::smbOutcome([&] { rig.client->setPathInfo("\\locked.txt", dispose); }).substr(0, 17),
              "server 0xc0000022");
    // No flag is set, so a later set would still try the path first.
    EXPECT_EQ(rig.client->flags(), 0u);
    EXPECT_EQ(rig.seen(NT_CREATE_ANDX).size(), 0u);
}

// The parameters of a search answer: the search id on a first one.
std::string searchParams(bool first, uint16_t count, bool end)
{
    // The id comes just once, so a first answer has 10 bytes and a later one 8, with the count at
    // offset 2 or 0. The 1 in the word after the count tells the client that the search is over.
    return (first ? le16(0x0abc) : std::string()) + le16(count) + le16(end ? 1 : 0) + le16(0) + le16(0);
}

std::string entriesOf(const std::vector<std::string>& names, uint32_t firstIndex)
{
    std::string entries;
    std::size_t last = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // An entry begins with the distance to the next one, known only when that one is about to
        // be added. With entries of 112 and 110 bytes, the first is patched with 112 - 0 and the
        // second with 222 - 112 = 110. The last is never patched.
        if (!entries.empty())
            entries.replace(last, 4, le32(static_cast<uint32_t>(entries.size() - last)));
        last = entries.size();
        // Indexes run on from firstIndex: starting at 7, alpha.txt gets 7 and beta.txt gets 8.
        entries += vexo::test::bothDirectoryEntry(firstIndex + static_cast<uint32_t>(i), Smb2FileShare::wide(names[i]), 0);
    }
    return entries;
}


// How a search's second answer ends it.
struct SecondAnswer {
    const char* what;
    // Any value but 0 is sent as the whole second answer, without entries.
    uint32_t status;
    bool entries;
    std::vector<std::string> listed;
};

TEST(Smb1Client, ASearchSendsItsResumeStateBackAndEndsAtTheServersWord)
{
    const std::vector<std::string> firstNames{"alpha.txt", "beta.txt"};
    const std::vector<std::string> all{"alpha.txt", "beta.txt", "gamma.txt"};
    for (const SecondAnswer& row : {SecondAnswer{"end flag", 0, true, all},
                                    SecondAnswer{"no such file", 0xC000000F, false, firstNames}}) {
        SCOPED_TRACE(row.what);
        Smb1Rig rig;
        // Captured by reference: row and firstNames both outlive the rig, which is made anew
        // inside the loop.
        rig.server->fileCommand = [&](const std::string& request, uint32_t& status, std::string& words,
                                      std::string& bytes) {
            if (subcommandOf(request) == FIND_FIRST2) {
                vexo::test::smb1Trans2Answer(searchParams(true, 2, false), entriesOf(firstNames, 7), words, bytes);
            } else if (row.status != 0) {
                // This status ends the listing quietly; the names from the first answer are kept
                // and nothing is raised.
                status = row.status;
            } else {
                vexo::test::smb1Trans2Answer(searchParams(false, 1, true), entriesOf({"gamma.txt"}, 9), words,
                                             bytes);
            }
        };
        EXPECT_EQ(vexo::test::rootListing(*rig.client), row.listed);
        ASSERT_EQ(rig.seen(TRANS2, FIND_FIRST2).size(), 1u);
        const auto next = rig.seen(TRANS2, FIND_NEXT2);
        // Exactly one continuation: neither the end flag nor the status may be followed by another
        // request. It also guards the at(0) below.
        ASSERT_EQ(next.size(), 1u);
        // Search id, count, level, the last entry's resume key, flags, its name.
        const std::string params = paramsOf(next.at(0));
        EXPECT_EQ(le16At(params, 0), 0x0abc);
        // The key is at offset 6, after three words, and is the index of beta.txt: 7 + 1.
        EXPECT_EQ(le32At(params, 6), 8u);
        // The name starts at 12, after the key and the flags. Its 8 characters take 16 bytes, and
        // the closing zero character 2 more.
        EXPECT_EQ(params.substr(12, 18), Smb2FileShare::wide("beta.txt") + std::string(2, '\0'));
        // No handle on SMB1: nothing to close.
        EXPECT_TRUE(rig.seen(CLOSE).empty());
    }
}

TEST(Smb1Client, ASearchWhoseFirstAnswerIsNoSuchFileListsNothing)
{
    Smb1Rig rig;
    // Every file command gets this status, so the search fails before the client has an id to
    // continue with.
    rig.server->fileCommand = [](const std::string&, uint32_t& status, std::string&, std::string&) {
        status = 0xC000000F;
    };
    // A search that matches nothing is an empty list, not an error for the caller.
    EXPECT_TRUE(vexo::test::rootListing(*rig.client).empty());
    EXPECT_EQ(rig.seen(TRANS2, FIND_FIRST2).size(), 1u);
    EXPECT_TRUE(rig.seen(TRANS2, FIND_NEXT2).empty());
}

}  // namespace
