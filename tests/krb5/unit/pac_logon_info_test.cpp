// The logon-information decoder over hand-built NDR records, in PAC and
// NTLM layout.
#include "krb5/pac.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/error_util.h"
#include "runtime/string_util.h"
#include "tests/krb5/unit/pac_builder.h"
#include "tests/runtime/record_capture.h"

namespace {

using vexo::DoLogonInfo;
using vexo::PacInfo;
using vexo::pac::Buffer;
using vexo::test::buildLogonInfo;
using vexo::test::LogonRecord;
using vexo::test::RecordCapture;

struct DecodeOutcome {
    std::string message;  // "" when decoded
    // Code of the exception. RecordTable expects 0 for its failing records too, so success has to
    // be judged by the message.
    int rc = 0;
};

// Decodes from an exact-size heap copy, so any read past the end is a
// sanitizer finding rather than a silent one.
DecodeOutcome decodeLogonInfo(const std::string& bytes, PacInfo& info, bool ntlm)
{
    const std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    try {
        if (ntlm) {
            // The NTLM entry takes the whole blob and skips its own leading bytes; the PAC entry
            // works on a reader that the caller sets up.
            vexo::parseNtlmLogonInfo(std::string(copy.begin(), copy.end()), info);
        } else {
            // Alignment is switched on because NDR pads fields to their natural boundary, counted
            // from the start of the buffer.
            Buffer f(static_cast<int32_t>(copy.size()), copy.data(), true);
            DoLogonInfo(f, info, false);
        }
    } catch (const vexo::BadDataException& e) {
        return {e.what(), e.rc()};
    }
    return {};
}

// Turns SIDs into text, so that one comparison covers content, order and count, and a failure
// prints readable values.
std::vector<std::string> texts(const std::vector<vexo::SID>& sids)
{
    std::vector<std::string> out;
    for (const vexo::SID& s : sids)
        out.push_back(s.toString());
    return out;
}

// A record that fills every string, time and SID list the layout has. Neighbouring fields get
// different values, so a decoder that reads one slot too early or too late gives a visible
// mismatch.
LogonRecord fullRecord(bool ntlm)
{
    LogonRecord s;
    s.ntlm = ntlm;
    // FILETIME values, 100 ns steps since 1601, one step apart: index 0 comes back as LogonTime
    // and index 5 as PasswordMustChange.
    for (int i = 0; i < 6; ++i)
        s.times[i] = 133000000000000000LL + i;
    s.strings[0] = u"labuser";
    // One character of two UTF-8 bytes and one of three, to exercise the conversion from UTF-16.
    s.strings[1] = u"Lab User \u00e9\u4e2d";
    s.strings[2] = u"logon.cmd";
    s.strings[3] = u"\\\\srv\\profiles\\labuser";
    s.strings[4] = u"\\\\srv\\home\\labuser";
    s.strings[5] = u"H:";
    s.strings[6] = u"DC1";
    s.strings[7] = u"VEXOLAB";
    s.logonCount = 42;
    s.badPasswordCount = 3;
    s.userId = 1105;
    s.primaryGroupId = 513;
    s.groups = {{513, 7}, {1106, 7}};
    // 0x20 announces extra SIDs and 0x200 announces resource groups. The decoder takes each list
    // only when its bit is set.
    s.userFlags = 0x220;
    s.domainSid = "S-1-5-21-1-2-3";
    s.userAccountControl = 0x210;
    // The second SID is an asserted identity, which the decoder counts but does not add to the
    // groups.
    s.extraSids = {{"S-1-5-21-9-9-9-513", 7}, {"S-1-18-1", 7}};
    // The NTLM layout ends before the resource-group fields, so they are filled for the PAC layout
    // alone. The flag 0x200 stays set in both.
    if (!ntlm) {
        s.resourceDomainSid = "S-1-5-21-7-8-9";
        s.resourceGroups = {{1234, 0x20000007}};
    }
    return s;
}

TEST(PacLogonInfo, FullRecordFieldByField)
{
    for (bool ntlm : {false, true}) {
        PacInfo info;
        ASSERT_EQ(decodeLogonInfo(buildLogonInfo(fullRecord(ntlm)), info, ntlm).message, "") << ntlm;
        EXPECT_EQ(info.LogonTime, 133000000000000000LL);
        EXPECT_EQ(info.PasswordMustChange, 133000000000000005LL);
        EXPECT_EQ(info.EffectiveName, "labuser");
        EXPECT_EQ(info.FullName, "Lab User \xc3\xa9\xe4\xb8\xad");
        EXPECT_EQ(info.LogonScript, "logon.cmd");
        EXPECT_EQ(info.ProfilePath, "\\\\srv\\profiles\\labuser");
        EXPECT_EQ(info.HomeDirectory, "\\\\srv\\home\\labuser");
        EXPECT_EQ(info.HomeDirectoryDrive, "H:");
        EXPECT_EQ(info.LogonCount, 42);
        EXPECT_EQ(info.BadPasswordCount, 3);
        EXPECT_EQ(info.UserID, 1105u);
        EXPECT_EQ(info.PrimaryGroupId, 513u);
        EXPECT_EQ(info.UserFlags, 0x220u);
        EXPECT_EQ(info.LogonServer, "DC1");
        EXPECT_EQ(info.LogonDomainName, "VEXOLAB");
        EXPECT_EQ(info.LogonDomainSid.toString(), "S-1-5-21-1-2-3");
        EXPECT_EQ(info.UserAccountControl, 0x210u);
        // The count as it stands in the record, including S-1-18-1, although just one of the two
        // SIDs reaches groupSids.
        EXPECT_EQ(info.SidCount, 2u);
        // UserID is 1105. The first extra SID is taken as the user's SID when UserID is 0, so here
        // it stays a group.
        EXPECT_TRUE(info.UserSID.isNull());
        if (ntlm) {
            // Bit 0x200 is set in this record too, so it is the layout that keeps the decoder from
            // looking for resource groups.
            EXPECT_TRUE(info.ResourceGroupDomainSid.isNull());
            EXPECT_EQ(info.ResourceGroupCount, 0u);
            EXPECT_EQ(texts(info.groupSids), (std::vector<std::string>{"S-1-5-21-1-2-3-513", "S-1-5-21-1-2-3-1106",
                                                                        "S-1-5-21-9-9-9-513"}));
        } else {
            EXPECT_EQ(info.ResourceGroupDomainSid.toString(), "S-1-5-21-7-8-9");
            EXPECT_EQ(info.ResourceGroupCount, 1u);
            // The order is fixed: account-domain groups, then extra SIDs, then resource groups.
            EXPECT_EQ(texts(info.groupSids),
                      (std::vector<std::string>{"S-1-5-21-1-2-3-513", "S-1-5-21-1-2-3-1106", "S-1-5-21-9-9-9-513",
                                                "S-1-5-21-7-8-9-1234"}));
        }
    }
}

TEST(PacLogonInfo, RecordTable)
{
    // Expected groups and userSid are compared just for cases with an empty message. "<NULL>" is
    // the text that toString gives for a SID that was not set.
    struct Case {
        const char* name;
        LogonRecord record;
        std::vector<std::string> groups;
        std::string userSid;
        std::string message;
    };
    std::vector<Case> cases;
    {
        Case c{"all pointers null, all counts 0", LogonRecord(), {}, "<NULL>", ""};
        cases.push_back(c);
    }
    {
        // Each RID is appended to the domain SID, in record order.
        Case c{"account-domain groups from RIDs", LogonRecord(),
               {"S-1-5-21-1-2-3-513", "S-1-5-21-1-2-3-1105", "S-1-5-21-1-2-3-1106"}, "<NULL>", ""};
        c.record.userId = 1000;
        c.record.groups = {{513, 7}, {1105, 7}, {1106, 7}};
        c.record.domainSid = "S-1-5-21-1-2-3";
        cases.push_back(c);
    }
    {
        // With no groups given the array pointer is null, so the count of 5 must not start a read
        // of entries that are not there.
        Case c{"group pointer null whatever GroupCount says", LogonRecord(), {}, "<NULL>", ""};
        c.record.groupCount = 5;
        c.record.domainSid = "S-1-5-21-1-2-3";
        cases.push_back(c);
    }
    {
        // UserID 0 means that the account has no RID in the logon domain. The first extra SID then
        // becomes UserSID and is left out of the groups, and the second is an ordinary group.
        Case c{"UserID 0: first extra SID is the user", LogonRecord(), {"S-1-5-21-9-9-9-513"},
               "S-1-5-21-1-2-3-1000", ""};
        c.record.userFlags = 0x20;
        c.record.extraSids = {{"S-1-5-21-1-2-3-1000"}, {"S-1-5-21-9-9-9-513"}};
        cases.push_back(c);
    }
    {
        // S-1-18-1 and S-1-18-2 say how the identity was asserted and are no groups. S-1-5-32-544
        // must stay, which shows that the filter does not drop every SID outside a domain.
        Case c{"asserted-identity SIDs skipped", LogonRecord(), {"S-1-5-21-4-4-4-1", "S-1-5-32-544"}, "<NULL>", ""};
        c.record.userId = 1000;
        c.record.userFlags = 0x20;
        c.record.extraSids = {{"S-1-18-1"}, {"S-1-5-21-4-4-4-1"}, {"S-1-18-2"}, {"S-1-5-32-544"}};
        cases.push_back(c);
    }
    {
        // The SIDs are in the record, but without the flag they must not grant membership.
        Case c{"extra SIDs without bit 0x20 are not taken", LogonRecord(), {}, "<NULL>", ""};
        c.record.userId = 1000;
        c.record.extraSids = {{"S-1-5-21-4-4-4-1"}, {"S-1-5-21-4-4-4-2"}};
        cases.push_back(c);
    }
    {
        // Without stepping over the unused SID bodies the resource domain
        // SID would be read from inside them.
        Case c{"extra SIDs without 0x20 before resource groups", LogonRecord(), {"S-1-5-21-7-8-9-1234"}, "<NULL>", ""};
        c.record.userId = 1000;
        c.record.userFlags = 0x200;
        c.record.extraSids = {{"S-1-5-21-4-4-4-1"}, {"S-1-5-21-4-4-4-2"}};
        c.record.resourceDomainSid = "S-1-5-21-7-8-9";
        c.record.resourceGroups = {{1234, 7}};
        cases.push_back(c);
    }
    {
        // NDR writes an array's element count a second time in front of the array. The message
        // gives SidCount first, 2, and then the array's own count, 3.
        Case c{"extra-SID count mismatch", LogonRecord(), {}, "<NULL>", "PAC SID count inconsistent: 2 != 3"};
        c.record.userId = 1000;
        c.record.userFlags = 0x20;
        c.record.extraSids = {{"S-1-5-21-4-4-4-1"}, {"S-1-5-21-4-4-4-2"}};
        c.record.extraMaxCount = 3;
        cases.push_back(c);
    }
    {
        // This case sets no 0x20 bit, and the counts are still compared. The array is in the data
        // whatever the flag says, so its size has to be known to step over it.
        Case c{"extra-SID pointer with SidCount 0 and a count of 1", LogonRecord(), {}, "<NULL>",
               "PAC SID count inconsistent: 0 != 1"};
        c.record.userId = 1000;
        c.record.extraPointer = true;
        c.record.extraMaxCount = 1;
        cases.push_back(c);
    }
    {
        // Both bits are set, 0x220, so the resource domain SID is read right after the last extra
        // SID.
        Case c{"resource groups after the extra SIDs", LogonRecord(), {"S-1-5-21-4-4-4-1", "S-1-5-21-7-8-9-1234"},
               "<NULL>", ""};
        c.record.userId = 1000;
        c.record.userFlags = 0x220;
        c.record.extraSids = {{"S-1-5-21-4-4-4-1"}};
        c.record.resourceDomainSid = "S-1-5-21-7-8-9";
        c.record.resourceGroups = {{1234, 7}};
        cases.push_back(c);
    }
    {
        // Pointer, count and array are all present, but the missing bit keeps the resource group
        // out.
        Case c{"resource groups without bit 0x200", LogonRecord(), {}, "<NULL>", ""};
        c.record.userId = 1000;
        c.record.resourceDomainSid = "S-1-5-21-7-8-9";
        c.record.resourceGroups = {{1234, 7}};
        cases.push_back(c);
    }
    {
        // The same double count as for the extra SIDs: ResourceGroupCount 1 against an array count
        // of 2.
        Case c{"resource-group count mismatch", LogonRecord(), {}, "<NULL>",
               "PAC Resource Group count inconsistent: 1 != 2"};
        c.record.userId = 1000;
        c.record.userFlags = 0x200;
        c.record.resourceDomainSid = "S-1-5-21-7-8-9";
        c.record.resourceGroups = {{1234, 7}};
        c.record.resourceMaxCount = 2;
        cases.push_back(c);
    }
    {
        // The empty string still has its counts in the deferred data, ahead of what belongs to the
        // domain name.
        Case c{"string pointer set, Length 0", LogonRecord(), {}, "<NULL>", ""};
        c.record.strings[0] = u"";
        c.record.strings[7] = u"DOM";
        cases.push_back(c);
    }
    {
        // The error has to come from reading past the end. Reserving space for 0xffffffff entries
        // before reading would ask for gigabytes because of a few input bytes.
        Case c{"GroupCount far beyond the bytes", LogonRecord(), {}, "<NULL>", "getByte PAC Buffer overrun"};
        c.record.groups = {{513, 7}};
        c.record.groupCount = 0xffffffffu;
        cases.push_back(c);
    }
    {
        Case c{"SidCount far beyond the bytes", LogonRecord(), {}, "<NULL>", "getByte PAC Buffer overrun"};
        c.record.userId = 1;
        c.record.userFlags = 0x20;
        c.record.extraSids = {{"S-1-5-21-4-4-4-1"}};
        c.record.sidCount = 0xffffffffu;
        cases.push_back(c);
    }
    {
        // Both counts are raised together. With ResourceGroupCount alone the mismatch check would
        // fire first and the entry loop would not be reached.
        Case c{"ResourceGroupCount far beyond the bytes", LogonRecord(), {}, "<NULL>", "getByte PAC Buffer overrun"};
        c.record.userFlags = 0x200;
        c.record.resourceDomainSid = "S-1-5-21-7-8-9";
        c.record.resourceGroups = {{1234, 7}};
        c.record.resourceGroupCount = 0xffffffffu;
        c.record.resourceMaxCount = 0xffffffffu;
        cases.push_back(c);
    }
    {
        // A RID means nothing without a domain, so the decoder raises an error and does not drop
        // the group silently.
        Case c{"groups with no domain SID", LogonRecord(), {}, "<NULL>", "SID is Null"};
        c.record.groups = {{513, 7}};
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        PacInfo info;
        const DecodeOutcome got = decodeLogonInfo(buildLogonInfo(c.record), info, false);
        EXPECT_EQ(got.message, c.message) << c.name;
        EXPECT_EQ(got.rc, 0) << c.name;
        // A failed decode may leave the record partly filled, so nothing in it is compared.
        if (!c.message.empty())
            continue;
        EXPECT_EQ(texts(info.groupSids), c.groups) << c.name;
        EXPECT_EQ(info.UserSID.toString(), c.userSid) << c.name;
    }
}

// A non-null pointer puts three 4-byte counts into the deferred data even when no characters
// follow. If the decoder skipped them for Length 0, FullName would be read from the counts of the
// empty string.
TEST(PacLogonInfo, StringPointerWithLengthZeroConsumesItsCounts)
{
    LogonRecord s;
    s.strings[0] = u"";
    s.strings[1] = u"Full";
    PacInfo info;
    ASSERT_EQ(decodeLogonInfo(buildLogonInfo(s), info, false).message, "");
    EXPECT_EQ(info.EffectiveName, "");
    EXPECT_EQ(info.FullName, "Full");
}

TEST(PacLogonInfo, StringLongerThanTheDeferredData)
{
    LogonRecord s;
    s.strings[0] = u"abc";
    std::string bytes = buildLogonInfo(s);
    // Length claims 0x7ffe bytes where 6 stand.
    const std::size_t lengthAt = 20 + 48;
    bytes[lengthAt] = '\xfe';
    bytes[lengthAt + 1] = '\x7f';
    PacInfo info;
    EXPECT_EQ(decodeLogonInfo(bytes, info, false).message, "peekByte PAC Buffer overrun");
}

// Inputs of 10 and 0 bytes end inside the 20 bytes that precede a PAC record, and 20 bytes end
// inside the 24 that precede an NTLM one. One PacInfo serves all calls, as the messages alone are
// compared.
TEST(PacLogonInfo, ShortBuffers)
{
    PacInfo info;
    EXPECT_EQ(decodeLogonInfo(std::string(10, '\0'), info, false).message, "peekByte PAC Buffer overrun");
    EXPECT_EQ(decodeLogonInfo(std::string(20, '\0'), info, true).message, "peekByte PAC Buffer overrun");
    EXPECT_EQ(decodeLogonInfo(std::string(), info, false).message, "peekByte PAC Buffer overrun");
    // Header and fixed part present, no deferred data: a view of no bytes.
    LogonRecord s;
    s.strings[0] = u"x";
    const std::string bytes = buildLogonInfo(s);
    // 236 is 20 header bytes plus the fixed part of 216. The cut falls exactly where the counts of
    // the first string begin, so the first deferred read fails.
    EXPECT_EQ(decodeLogonInfo(bytes.substr(0, 236), info, false).message, "getByte PAC Buffer overrun");
}

// Every prefix of a record that uses every deferred item fails cleanly with
// one of the reader's messages; nothing is read outside the prefix.
TEST(PacLogonInfo, EveryTruncationFails)
{
    for (bool ntlm : {false, true}) {
        const std::string bytes = buildLogonInfo(fullRecord(ntlm));
        // Stops one short of the full size. Since even the prefix without the last byte must fail,
        // the record has to end in a byte that the decoder needs.
        for (std::size_t n = 0; n < bytes.size(); ++n) {
            PacInfo info;
            const std::string message = decodeLogonInfo(bytes.substr(0, n), info, ntlm).message;
            EXPECT_TRUE(message == "getByte PAC Buffer overrun" || message == "peekByte PAC Buffer overrun" ||
                        message == "SID cannot be extracted")
                << "ntlm=" << ntlm << " length " << n << ": " << message;
        }
    }
}

TEST(PacLogonInfo, NtlmLayoutReadsAfter24BytesAndStopsBeforeResourceGroups)
{
    LogonRecord s;
    s.ntlm = true;
    s.userId = 1000;
    s.strings[0] = u"ntlmuser";
    s.domainSid = "S-1-5-21-1-2-3";
    s.groups = {{513, 7}};
    std::string bytes = buildLogonInfo(s);
    // 228 is the 24 leading bytes plus a fixed part of 204, which is the 216 of the PAC layout
    // less the 12 bytes of resource-group fields. Anything beyond it is deferred data.
    ASSERT_EQ(bytes.size() > 228, true);
    PacInfo info;
    ASSERT_EQ(decodeLogonInfo(bytes, info, true).message, "");
    EXPECT_EQ(info.EffectiveName, "ntlmuser");
    EXPECT_EQ(texts(info.groupSids), (std::vector<std::string>{"S-1-5-21-1-2-3-513"}));
    EXPECT_TRUE(info.ResourceGroupDomainSid.isNull());
    EXPECT_EQ(info.ResourceGroupCount, 0u);
}

// Checks that large but valid lists are decoded completely and in order. The total is 1000 + 200 +
// 1000 = 2200 groups, and the indexes below pick the first or last entry of the lists: 999 ends
// the account groups, 1000 to 1199 are the extra SIDs and 2199 is the last resource group.
TEST(PacLogonInfo, CostliestLegalRecord)
{
    LogonRecord s = fullRecord(false);
    // 32767 UTF-16 units are 65534 bytes, the largest even number that fits the 16-bit Length.
    // Each unit becomes two bytes in UTF-8.
    s.strings[1] = std::u16string(32767, u'\u00e9');  // the longest Length a string can carry
    s.groups.clear();
    for (uint32_t i = 0; i < 1000; ++i)
        s.groups.emplace_back(10000 + i, 7);
    s.extraSids.clear();
    for (uint32_t i = 0; i < 200; ++i)
        s.extraSids.push_back({"S-1-5-21-9-9-9-" + std::to_string(20000 + i), 7});
    s.resourceGroups.clear();
    for (uint32_t i = 0; i < 1000; ++i)
        s.resourceGroups.emplace_back(30000 + i, 7);
    PacInfo info;
    ASSERT_EQ(decodeLogonInfo(buildLogonInfo(s), info, false).message, "");
    ASSERT_EQ(info.groupSids.size(), 2200u);
    EXPECT_EQ(info.groupSids[0].toString(), "S-1-5-21-1-2-3-10000");
    EXPECT_EQ(info.groupSids[999].toString(), "S-1-5-21-1-2-3-10999");
    EXPECT_EQ(info.groupSids[1000].toString(), "S-1-5-21-9-9-9-20000");
    EXPECT_EQ(info.groupSids[1199].toString(), "S-1-5-21-9-9-9-20199");
    EXPECT_EQ(info.groupSids[2199].toString(), "S-1-5-21-7-8-9-30999");
    EXPECT_EQ(info.FullName.size(), 2u * 32767);
}

// The keys get fill bytes found nowhere else in the record's settings, so a leak would show as a
// run of the same hex pair in the dump.
TEST(PacLogonInfo, TraceDumpWithholdsSessionKeys)
{
    RecordCapture capture("base.pac", vexo::Logger::TRACE);
    LogonRecord s;
    s.ntlm = true;
    s.userId = 1000;
    s.sessionKey = std::string(16, '\xab');
    s.lmKey = std::string(8, '\xcd');
    PacInfo info;
    ASSERT_EQ(decodeLogonInfo(buildLogonInfo(s), info, true).message, "");
    EXPECT_EQ(RecordCapture::count("### PAC parsing: PAC info with header skipped ..."), 1u);
    // Zero hits would also result from a dump that was not written, which is why the header line
    // and the UserId bytes are required as well.
    EXPECT_EQ(RecordCapture::count("ab ab"), 0u);
    EXPECT_EQ(RecordCapture::count("cd cd"), 0u);
    // The dump still shows the record around them (UserId 1000 = e8 03).
    EXPECT_GE(RecordCapture::count("e8 03 00 00"), 1u);
}

TEST(PacLogonInfo, TraceShowsTheDecodedRecord)
{
    RecordCapture capture("base.pac", vexo::Logger::TRACE);
    LogonRecord s = fullRecord(false);
    s.times[0] = 0;
    // 116444736000000000 is 1970-01-01 in 100 ns steps since 1601. One day more is 10000000 *
    // 86400 steps and has to come back as time_t 86400, while the raw value 0 is shown as time_t
    // 0.
    s.times[1] = 116444736000000000LL + 10000000LL * 86400;  // 1970-01-02 UTC
    PacInfo info;
    ASSERT_EQ(decodeLogonInfo(buildLogonInfo(s), info, false).message, "");
    EXPECT_EQ(RecordCapture::count("DoLogonInfo: NTLM false"), 1u);
    // Two account groups, one extra SID and one resource group; the skipped S-1-18-1 is not
    // counted.
    EXPECT_EQ(RecordCapture::count("Found 4 total groups"), 1u);
    EXPECT_EQ(RecordCapture::count("UserSID: <NA>"), 1u);
    EXPECT_EQ(RecordCapture::count("EffectiveName: labuser"), 1u);
    EXPECT_EQ(RecordCapture::count("UserAccountControl: 210"), 1u);
    EXPECT_EQ(RecordCapture::count("  Skipping well-known SID S-1-18-1, attribute=0x00000007"), 1u);
    EXPECT_EQ(RecordCapture::count("  Adding resource domain group rid=1234, attribute=0x20000007"), 1u);
    // The expected text comes from the same ctimeString, so the result does not depend on the time
    // zone of the machine.
    time_t zero = 0;
    time_t day = 86400;
    EXPECT_EQ(RecordCapture::count("LogonTime: " + vexo::ctimeString(&zero)), 1u);
    EXPECT_EQ(RecordCapture::count("LogoffTime: " + vexo::ctimeString(&day)), 1u);
}

}  // namespace
