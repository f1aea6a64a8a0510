// The PACs of tests/fixtures/pac/ (written by its make_pacs.py with
// python3-samba's NDR encoder) decoded and compared field by field with
// python3-samba's own reading of the same bytes, not with the generator's
// inputs; two with an array count patched into the fixed part are refused.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "krb5/pac.h"
#include "runtime/error_util.h"
#include "tests/krb5/pac_samba_compare.h"

namespace {

using vexo::test::pacsamba::compareWithSamba;

std::string fixture(const std::string& name)
{
    std::ifstream in(std::string(VEXO_PAC_FIXTURES) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PacSamba, FixturesDecodeAsSambaReadsThem)
{
    struct Case {
        const char* file;
        size_t groups;  // what the decoder must yield, beside samba's reading
    } cases[] = {
        {"plain.pac", 6},           // 3 domain, 1 extra (S-1-18-1 skipped), 2 resource
        {"no_extra_flag.pac", 4},   // extra SIDs without 0x20 stepped over
        {"user_sid_extra.pac", 2},  // UserID 0: the first extra SID is the user's
        {"groups_1000.pac", 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string bytes = fixture(c.file);
        ASSERT_FALSE(bytes.empty());
        vexo::PacInfo info;
        vexo::parsePacBytes(bytes.data(), bytes.size(), info);
        EXPECT_EQ(info.groupSids.size(), c.groups);
        EXPECT_EQ(compareWithSamba(bytes.data(), bytes.size(), info), "compared 31 fields\n");
    }
}

TEST(PacSamba, CountsPatchedIntoTheFixedPartAreRefused)
{
    struct Case {
        const char* file;
        const char* message;
    } cases[] = {
        {"sid_count_3.pac", "PAC SID count inconsistent: 3 != 2"},
        {"resource_count_3.pac", "PAC Resource Group count inconsistent: 3 != 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string bytes = fixture(c.file);
        ASSERT_FALSE(bytes.empty());
        vexo::PacInfo info;
        try {
            vexo::parsePacBytes(bytes.data(), bytes.size(), info);
            ADD_FAILURE() << "decoded";
        } catch (const vexo::BadDataException& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_EQ(e.rc(), 0);
        }
    }
}

TEST(PacSamba, NtlmValidationInformationDecodesAsSambaReadsIt)
{
    const std::string bytes = fixture("ntlm.bin");
    ASSERT_FALSE(bytes.empty());
    vexo::PacInfo info;
    vexo::parseNtlmLogonInfo(bytes, info);
    EXPECT_EQ(info.EffectiveName, "alice");
    EXPECT_EQ(info.groupSids.size(), 3u);
    EXPECT_EQ(compareWithSamba(bytes.data(), bytes.size(), info, true), "compared 31 fields\n");
}

}  // namespace
