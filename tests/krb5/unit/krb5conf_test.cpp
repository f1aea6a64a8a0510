// The TGS encryption-type list read from the product configuration.
#include "krb5/krb5conf.h"

#include <gtest/gtest.h>
#include <krb5.h>

#include <vector>

#include "krb5/kerb_wrap.h"
#include "runtime/properties.h"
#include "tests/krb5/unit/krb5_test_env.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"

namespace {

using vexo::Props;
using vexo::readKrb5EncListFromConf;
using vexo::test::Krb5Conf;
using vexo::test::RecordCapture;
using vexo::test::runInChild;

const char KEY[] = "agentrix.krb5.tkt.encryption.types";
// This tail of the warning leaves out the name, so counting it covers warnings for whatever name
// was unknown.
const char WARN_TEXT[] = "to an enctype.Please check the spelling.";

TEST(ReadKrb5EncList, StopsAtCapacityAndTerminates)
{
    // The property is set in a child process, so it does not reach the tests that run later.
    runInChild([] {
        std::string twenty;
        // Ten rounds of two names make 20, more than the 16 that fit beside the terminator in 17
        // slots. The 16th name, at index 15, is an aes128 one.
        for (int i = 0; i < 10; ++i) {
            twenty += "aes256-cts aes128-cts ";
        }
        Props().put(KEY, twenty + " no-such-type");
        RecordCapture capture("base.kerberos.krb5conf");
        // Filling with -1 makes the 0 at index 16 proof that the terminator was written.
        std::vector<int32_t> list(17, -1);
        EXPECT_EQ(readKrb5EncListFromConf(list.data(), 17, true), 16);
        EXPECT_EQ(list[16], 0);
        EXPECT_EQ(list[0], ENCTYPE_AES256_CTS_HMAC_SHA1_96);
        EXPECT_EQ(list[15], ENCTYPE_AES128_CTS_HMAC_SHA1_96);
        // The unknown name after the 16th is never looked at.
        EXPECT_EQ(RecordCapture::count(WARN_TEXT), 0u);
    });
}

TEST(ReadKrb5EncList, UnknownNamesWarnAndAreSkipped)
{
    runInChild([] {
        // The capacity includes the terminating 0, so a capacity of 1 leaves room for no type and
        // "aes256-cts" yields just {0}. Duplicates stay, as {17, 17, 0} shows, and a comma
        // separates names as a blank does.
        struct Case {
            const char* list;
            int capacity;
            std::vector<int32_t> expected;
            size_t warnings;
        } cases[] = {
            {"des-cbc-md5", 17, {0}, 1},
            {"aes128-cts des-cbc-md5 aes128-cts", 17, {17, 17, 0}, 1},
            {"aes256-cts", 1, {0}, 0},
            {"bogus, aes256-cts", 2, {18, 0}, 1},
        };
        for (const auto& c : cases) {
            Props().put(KEY, c.list);
            RecordCapture capture("base.kerberos.krb5conf");
            std::vector<int32_t> list(static_cast<size_t>(c.capacity), -1);
            const int count = readKrb5EncListFromConf(list.data(), c.capacity, true);
            // The returned count leaves out the terminator while the expected list includes it:
            // two types give 2 against a size of 3.
            EXPECT_EQ(count + 1, static_cast<int>(c.expected.size())) << c.list;
            EXPECT_EQ(std::vector<int32_t>(list.begin(), list.begin() + count + 1), c.expected) << c.list;
            EXPECT_EQ(RecordCapture::count(WARN_TEXT), c.warnings) << c.list;
        }
        Props().put(KEY, "des-cbc-md5");
        RecordCapture capture("base.kerberos.krb5conf");
        int32_t one[2];
        // The last argument is false here and true above, yet the unknown name is reported either
        // way. This check also pins the quoted name in the text.
        readKrb5EncListFromConf(one, 2, false);
        EXPECT_EQ(RecordCapture::count("Cannot map string 'des-cbc-md5' to an enctype.Please check the spelling."), 1u);
    });
}

TEST(ReadKrb5EncList, DefaultListWarnsAtTheFirstContextOfAProcessOnly)
{
    // The warnings come once per process, so a second round in a new child must see them again.
    for (int round = 0; round < 2; ++round) {
        runInChild([] {
            Krb5Conf conf("[libdefaults]\n");
            RecordCapture capture("base.kerberos.krb5conf");
            {
                vexo::KerberosContext first;
            }
            EXPECT_EQ(RecordCapture::count("Cannot map string 'des-cbc-md5'"), 1u);
            EXPECT_EQ(RecordCapture::count("Cannot map string 'des-cbc-crc'"), 1u);
            {
                vexo::KerberosContext second;
            }
            // The count runs from the start of the capture: two warnings from the first context
            // and none from the second.
            EXPECT_EQ(RecordCapture::count(WARN_TEXT), 2u);
        });
    }
}

}  // namespace
