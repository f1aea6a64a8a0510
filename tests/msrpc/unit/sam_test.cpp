// The SAMR client over a transport double: the stubs of its calls (the
// user-account-control write, the name lookup's padding, the password
// change's server name and LM fields), the level checks that send nothing,
// the status texts, and the password-change record's size checks and dump.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "msrpc/sam.h"
#include "runtime/log.h"
#include "tests/msrpc/support/responder_transport.h"
#include "tests/msrpc/support/rpc_outcome.h"
#include "tests/runtime/record_capture.h"
#include "tests/smb/support/smb_bytes.h"
#include "wire/sid.h"

namespace sam_unit {

using vexo::SAM;
using vexo::SamChgPwdUserParams;
using vexo::test::fromHex;
using vexo::test::le16;
using vexo::test::le32;
using vexo::test::ResponderTransport;
using vexo::test::RpcAnswer;
using vexo::test::rpcOutcome;
using vexo::test::toHex;

const std::string kHandle(20, '\x5a');

struct SamRig {
    std::shared_ptr<ResponderTransport> transport = std::make_shared<ResponderTransport>();
    SAM sam{transport};
    uint32_t status = 0;

    SamRig()
    {
        transport->respond = [this](uint16_t opnum, const std::string&) -> RpcAnswer {
            switch (opnum) {
            case SAM::OP_CONNECT2:
            case SAM::OP_OPEN_DOMAIN:
            case SAM::OP_OPEN_USER:
                return {kHandle + le32(status)};
            case SAM::OP_CREATE_USER2:
                return {kHandle + le32(0x000F07FF) + le32(1234) + le32(status)};
            case SAM::OP_LOOKUP_NAMES:
                return {le32(1) + le32(0x20000) + le32(1) + le32(1105) + le32(1) + le32(0x20004) + le32(1) +
                        le32(1) + le32(status)};
            case SAM::OP_QUERY_INFORMATION_USER:
                return {le32(0x20000) + le16(16) + le16(0) + le32(0x210) + le32(status)};
            default:
                return {le32(status)};
            }
        };
    }
};

TEST(Sam, SetUserInformationSendsTheTwentyEightByteStub)
{
    SamRig rig;
    rig.sam.setUserInformation(reinterpret_cast<const uint8_t*>(kHandle.data()), 16, 0x1000);
    ASSERT_EQ(rig.transport->requests.size(), 1u);
    EXPECT_EQ(rig.transport->requests[0].opnum, 37);
    EXPECT_EQ(toHex(rig.transport->requests[0].stub), toHex(kHandle + fromHex("1000 1000 00100000")));
}

TEST(Sam, OtherLevelsAreRefusedWithNothingSent)
{
    SamRig rig;
    uint32_t value = 0;
    const auto query = rpcOutcome(
        [&] { rig.sam.queryInformationUser(reinterpret_cast<const uint8_t*>(kHandle.data()), 17, value); });
    EXPECT_EQ(query.code, 0xFFFFFFFFu);
    EXPECT_NE(query.text.find("SAM::queryInformationUser Only level 16 is supported. (Requested=17)"),
              std::string::npos)
        << query.text;
    const auto set = rpcOutcome(
        [&] { rig.sam.setUserInformation(reinterpret_cast<const uint8_t*>(kHandle.data()), 18, 1); });
    EXPECT_EQ(set.code, 0xFFFFFFFFu);
    EXPECT_NE(set.text.find("SAM::setUserInformation - Only level 16 is supported. (Requested=18)"),
              std::string::npos);
    EXPECT_TRUE(rig.transport->requests.empty());

    rig.sam.queryInformationUser(reinterpret_cast<const uint8_t*>(kHandle.data()), 16, value);
    EXPECT_EQ(value, 0x210u);
    EXPECT_EQ(toHex(rig.transport->requests.at(0).stub), toHex(kHandle + le16(16)));
}

TEST(Sam, AFiveCharacterNameIsPaddedByTwoBytes)
{
    SamRig rig;
    uint32_t rid = 0;
    rig.sam.lookupNamesInDomain("alice", rid);
    EXPECT_EQ(rid, 1105u);
    const std::string units = fromHex("6100 6c00 6900 6300 6500");
    EXPECT_EQ(toHex(rig.transport->requests.at(0).stub),
              toHex(std::string(20, '\0') + le32(1) + le32(1000) + le32(0) + le32(1) + le16(10) + le16(10) + le32(1) +
                    le32(5) + le32(0) + le32(5) + units + std::string(2, '\0')));
}

TEST(Sam, CreateUser2LeavesNoUserHandleOpen)
{
    SamRig rig;
    uint32_t granted = 0;
    uint32_t rid = 0;
    rig.sam.createUser2("bob", 0x10, 0xF07FF, granted, rid);
    EXPECT_EQ(granted, 0x000F07FFu);
    EXPECT_EQ(rid, 1234u);
    ASSERT_EQ(rig.transport->requests.size(), 2u);
    EXPECT_EQ(rig.transport->requests[1].opnum, 1);
    EXPECT_EQ(rig.transport->requests[1].stub, kHandle);
}

TEST(Sam, StatusesBecomeTheCallsTexts)
{
    SamRig rig;
    rig.status = 0xC0000022;
    vexo::SID sid("S-1-5-21-1-2-3");
    const auto open = rpcOutcome([&] { rig.sam.openDomain(0x305, sid); });
    EXPECT_EQ(open.code, 0xC0000022u);
    EXPECT_EQ(open.text.rfind("SAM::openDomain error response code=0xc0000022: ", 0), 0u) << open.text;
    // The handle is kept even though the call failed.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rig.sam.domainHandle()), 20), kHandle);
    const std::string& stub = rig.transport->requests.at(0).stub;
    EXPECT_EQ(toHex(stub.substr(20)), toHex(le32(0x305) + le32(4) + sid.getBinary()));
}

TEST(Sam, ThePasswordChangeNamesTheServerAndLeavesLmOutWhenEmpty)
{
    SamRig rig;
    rig.status = 0xC000006A;
    SamChgPwdUserParams params;
    params.serverShortName = "DC1";
    params.user = "bob";
    params.ntNewPassword = std::string(516, '\x11');
    params.ntVerifier = std::string(16, '\x22');
    params.lmNewPassword = "";
    rig.sam.changePasswordUser(params);
    EXPECT_EQ(params.ntStatus, 0xC000006Au);
    ASSERT_EQ(rig.transport->requests.size(), 1u);
    EXPECT_EQ(rig.transport->requests[0].opnum, 55);
    const std::string server = fromHex("5c00 5c00 4400 4300 3100");
    const std::string user = fromHex("6200 6f00 6200");
    const std::string& stub = rig.transport->requests[0].stub;
    const std::string head = le32(1) + le16(10) + le16(10);
    EXPECT_EQ(toHex(stub.substr(0, 8)), toHex(head));
    EXPECT_EQ(toHex(stub.substr(12, 12 + 10 + 2)), toHex(le32(5) + le32(0) + le32(5) + server + std::string(2, '\0')));
    const size_t userAt = 12 + 24;
    EXPECT_EQ(toHex(stub.substr(userAt, 4)), toHex(le16(6) + le16(6)));
    const size_t blocksAt = userAt + 8 + 12 + 6 + 2;
    EXPECT_EQ(stub.substr(blocksAt, 4), le32(1));
    EXPECT_EQ(stub.substr(blocksAt + 4, 516), params.ntNewPassword);
    EXPECT_EQ(stub.substr(blocksAt + 520, 4), le32(1));
    EXPECT_EQ(stub.substr(blocksAt + 524, 16), params.ntVerifier);
    EXPECT_EQ(toHex(stub.substr(blocksAt + 540)), toHex(std::string(12, '\0')));

    // Given, the LM block travels with its verifier.
    params.lmNewPassword = std::string(516, '\x33');
    params.lmVerifier = std::string(16, '\x44');
    rig.sam.changePasswordUser(params);
    const std::string& withLm = rig.transport->requests.at(1).stub;
    EXPECT_EQ(withLm.substr(blocksAt + 540, 8), le32(1) + le32(1));
    EXPECT_EQ(withLm.substr(blocksAt + 548, 516), params.lmNewPassword);
    EXPECT_EQ(withLm.substr(blocksAt + 1064, 4), le32(1));
    EXPECT_EQ(withLm.substr(blocksAt + 1068), params.lmVerifier);
}

TEST(Sam, APasswordChangeWithoutItsVerifierSendsNothing)
{
    SamRig rig;
    SamChgPwdUserParams params;
    params.serverShortName = "DC1";
    params.user = "bob";
    params.ntNewPassword = std::string(516, '\x11');
    const auto outcome = rpcOutcome([&] { rig.sam.changePasswordUser(params); });
    EXPECT_EQ(outcome.code, 0xC000000Du);
    EXPECT_NE(outcome.text.find("Missing required parameter: ntVerifier"), std::string::npos);
    EXPECT_TRUE(rig.transport->requests.empty());
}

TEST(Sam, WrongBlockSizesAreRefusedBeforeAnyTraffic)
{
    const auto lm = rpcOutcome([] {
        vexo::SamChangePasswordUser2("bob", std::string(516, 'a'), std::string(16, 'b'), std::string(515, 'c'),
                                     std::string(16, 'd'));
    });
    EXPECT_EQ(lm.code, 0xC000000Du);
    EXPECT_NE(lm.text.find("RPCParams: lmNewPassword is the wrong size (expected=516) (actual=515)"),
              std::string::npos)
        << lm.text;
    const auto nt = rpcOutcome(
        [] { vexo::SamChangePasswordUser2("bob", std::string(516, 'a'), std::string(15, 'b'), "", ""); });
    EXPECT_NE(nt.text.find("ntVerifier is the wrong size"), std::string::npos) << nt.text;
}

TEST(Sam, TheRecordsDumpNeverShowsItsBlocks)
{
    vexo::test::RecordCapture capture("smb.rpc.sam", vexo::Logger::TRACE);
    SamChgPwdUserParams params;
    params.user = "bob";
    params.ntNewPassword = std::string(516, '\x7e');
    params.ntVerifier = std::string(16, '\x7e');
    params.dump();
    const auto records = vexo::test::RecordCapture::take();
    bool sawUser = false;
    for (const std::string& r : records) {
        sawUser = sawUser || r.find("user: bob") != std::string::npos;
        EXPECT_EQ(r.find("~~~~"), std::string::npos) << r;
        EXPECT_EQ(r.find("7E7E"), std::string::npos) << r;
    }
    EXPECT_TRUE(sawUser);
}

}  // namespace sam_unit
