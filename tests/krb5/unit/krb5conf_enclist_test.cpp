// The enctype policy: the configured list per target domain, the AES-only
// answer, the Windows 7 prefix decision and the krb5.conf presence test.
#include <gtest/gtest.h>
#include <krb5.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "krb5/krb5conf.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/unit/temp_dir.h"
#include "tests/support/child.h"

namespace {

using vexo::getKrb5EncList;
using vexo::Props;
using vexo::test::RecordCapture;
using vexo::test::runInChild;

// Checks the encryption type policy by putting properties, calling one function and comparing its
// answer with the messages it logged. LevelTable stands in for the directory and says which
// domains are old, while encList wraps the buffer handling of getKrb5EncList. The properties and
// the level query are shared by the whole process, so the tests run in child processes and set
// both before the call under test. In the expected lists 18 is aes256-cts, 17 is aes128-cts and 23
// is rc4-hmac.
const char ENCLIST_CHANNEL[] = "base.kerberos.krb5conf";
const char ENCTYPES[] = "agentrix.krb5.tkt.encryption.types";
// The end of the message for a name that cannot be mapped. The name itself comes earlier in the
// message, so this part counts the warnings for any name.
const char UNKNOWN_TEXT[] = "to an enctype.Please check the spelling.";

// Domain levels as the directory would answer them; counts the questions.
class LevelTable {
public:
    // The installed query captures this object's address, so the table must stay in place and
    // alive while getKrb5EncList may run. A copy would not be the one that is asked.
    explicit LevelTable(std::map<std::string, bool> preW2K8) : m_preW2K8(std::move(preW2K8))
    {
        vexo::setDomainLevelPreW2K8Query([this](const std::string& domain) {
            m_asked.push_back(domain);
            // A domain that is not in the map counts as new and keeps AES. The lookup is
            // case-sensitive, so a test that needs an old domain under two spellings has to list
            // both.
            auto it = m_preW2K8.find(domain);
            return it != m_preW2K8.end() && it->second;
        });
    }
    // Takes the query out again, as it would otherwise point to a destroyed object. It leaves no
    // query at all and does not bring back one installed earlier.
    ~LevelTable() { vexo::setDomainLevelPreW2K8Query(nullptr); }
    const std::vector<std::string>& asked() const { return m_asked; }

private:
    std::map<std::string, bool> m_preW2K8;
    std::vector<std::string> m_asked;
};

// The buffer is filled with -1, so a 0 at index count must have been written by the function as
// its terminator. The count leaves the terminator out: three types give 18, 17, 23, 0 and the
// result 3. At most 16 types therefore fit into the 17 places.
std::vector<int32_t> encList(const std::string& target)
{
    std::vector<int32_t> list(17, -1);
    const int count = getKrb5EncList(list.data(), 17, target);
    EXPECT_EQ(list[static_cast<size_t>(count)], 0);
    return std::vector<int32_t>(list.begin(), list.begin() + count);
}

TEST(GetKrb5EncList, DropsAesForOldDomains)
{
    runInChild([] {
        // AES is dropped when either the target or the joined domain is old, and the message about
        // the local domain is expected just when the target alone would have allowed AES. The
        // configured order is kept, and so are repeats: rc4-hmac given twice yields 23 twice.
        struct Case {
            const char* enctypes;  // nullptr: the default list
            const char* joined;
            const char* target;
            std::vector<int32_t> expected;
            size_t localDebug;
        } cases[] = {
            // The default list's DES names are unknown to MIT 1.20.
            {nullptr, "", "OLD.TEST", {23}, 0},
            {nullptr, "", "NEW.TEST", {18, 17, 23}, 0},
            {nullptr, "old.test", "NEW.TEST", {23}, 1},
            {nullptr, "new.test", "NEW.TEST", {18, 17, 23}, 0},
            {"rc4-hmac aes128-cts aes256-cts rc4-hmac", "", "OLD.TEST", {23, 23}, 0},
            {"aes256-cts rc4-hmac aes128-cts", "", "NEW.TEST", {18, 23, 17}, 0},
        };
        LevelTable levels({{"OLD.TEST", true}, {"old.test", true}});
        for (const auto& c : cases) {
            Props().put(ENCTYPES, c.enctypes != nullptr ? c.enctypes : "");
            Props().put("kset.domain", c.joined);
            RecordCapture capture(ENCLIST_CHANNEL, vexo::Logger::TRACE);
            EXPECT_EQ(encList(c.target), c.expected) << c.target << " joined " << c.joined;
            EXPECT_EQ(RecordCapture::count(std::string("No AES encryption: Target domain '") + c.target +
                                           "' is W2K8 domain functional level but local domain " + c.joined +
                                           " is not."),
                      c.localDebug)
                << c.target << " joined " << c.joined;
        }
    });
}

// The joined domain is not asked about separately when it differs from the target in case alone.
// The list of questions grows across both calls: the first adds one entry, the second adds the
// target and then the joined domain in its configured spelling, three in all.
TEST(GetKrb5EncList, JoinedDomainEqualApartFromCaseIsAskedOnce)
{
    runInChild([] {
        Props().put("kset.domain", "vexolab.test");
        LevelTable levels({});
        EXPECT_EQ(encList("VEXOLAB.TEST"), (std::vector<int32_t>{18, 17, 23}));
        EXPECT_EQ(levels.asked(), std::vector<std::string>{"VEXOLAB.TEST"});
        EXPECT_EQ(encList("other.test"), (std::vector<int32_t>{18, 17, 23}));
        EXPECT_EQ(levels.asked(), (std::vector<std::string>{"VEXOLAB.TEST", "other.test", "vexolab.test"}));
    });
}

TEST(GetKrb5EncList, EachRemovedAesIsTraced)
{
    runInChild([] {
        Props().put(ENCTYPES, "aes256-cts rc4-hmac aes128-cts");
        LevelTable levels({{"OLD.TEST", true}});
        RecordCapture capture(ENCLIST_CHANNEL, vexo::Logger::TRACE);
        EXPECT_EQ(encList("OLD.TEST"), std::vector<int32_t>{23});
        // One message for each AES name in the list, aes256-cts and aes128-cts, while rc4-hmac
        // passes without one.
        EXPECT_EQ(RecordCapture::count("Skipping AES enctypes -> target or local domain is pre-W2K8"), 2u);
    });
}

// The list can end up empty in two ways: the old domain removes every AES type, or no configured
// name can be mapped to a type. Both must raise the same exception with rc 0 and log the same
// message once.
TEST(GetKrb5EncList, NothingLeftRaisesConfFileException)
{
    runInChild([] {
        struct Case {
            const char* enctypes;
            const char* target;
        } cases[] = {
            {"aes256-cts aes128-cts", "OLD.TEST"},
            {"des-cbc-md5 no-such-type", "NEW.TEST"},
        };
        LevelTable levels({{"OLD.TEST", true}});
        for (const auto& c : cases) {
            Props().put(ENCTYPES, c.enctypes);
            RecordCapture capture(ENCLIST_CHANNEL);
            std::vector<int32_t> list(17, -1);
            try {
                getKrb5EncList(list.data(), 17, c.target);
                ADD_FAILURE() << c.enctypes << ": no exception";
            } catch (const vexo::ConfFileException& e) {
                EXPECT_EQ(e.rc(), 0);
                EXPECT_NE(std::string(e.what()).find("No valid encryption types found in tolvenor.conf"),
                          std::string::npos)
                    << e.what();
            }
            // The terminator is written even when the call throws. The buffer started as -1, so a
            // caller that catches the exception finds an empty list and not leftover values.
            EXPECT_EQ(list[0], 0) << c.enctypes;
            EXPECT_EQ(RecordCapture::count("No valid encryption types found in tolvenor.conf.Please check the "
                                           "'agentrix.krb5.tkt.encryption.types' setting."),
                      1u)
                << c.enctypes;
        }
    });
}

TEST(GetKrb5EncList, WithoutALevelQueryEveryDomainKeepsAes)
{
    runInChild([] {
        // Programs linking the agent start with its query installed.
        vexo::setDomainLevelPreW2K8Query(nullptr);
        Props().put("kset.domain", "old.test");
        // With no query installed no domain can be found to be old, so AES stays although the
        // names match those used for old domains elsewhere in these tests.
        EXPECT_EQ(encList("OLD.TEST"), (std::vector<int32_t>{18, 17, 23}));
    });
}

TEST(MachineSupportAESOnly, OnlyUsableNonAesNamesCount)
{
    runInChild([] {
        // The answer is true unless a usable name outside AES is found, so a list without any name
        // (the single space) also counts as AES only. An unknown name brings a warning but does
        // not change the answer, and the walk ends at the first usable non-AES name. The number of
        // warnings therefore depends on the order: "rc4-hmac bogus" gives none, "bogus rc4-hmac"
        // gives one.
        struct Case {
            const char* enctypes;
            bool aesOnly;
            size_t unknownWarnings;
        } cases[] = {
            {" ", true, 0},
            {"aes256-cts des-cbc-md5", true, 1},
            {"aes256-cts aes128-cts", true, 0},
            {"aes256-cts rc4-hmac", false, 0},
            {"rc4-hmac bogus", false, 0},  // the walk ends before the unknown name
            {"bogus rc4-hmac", false, 1},
            {"", false, 0},  // the default list: arcfour-hmac-md5 ends the walk before the DES names
        };
        for (const auto& c : cases) {
            Props().put(ENCTYPES, c.enctypes);
            RecordCapture capture(ENCLIST_CHANNEL);
            EXPECT_EQ(vexo::machineSupportAESOnly(), c.aesOnly) << '"' << c.enctypes << '"';
            EXPECT_EQ(RecordCapture::count(UNKNOWN_TEXT), c.unknownWarnings) << '"' << c.enctypes << '"';
        }
    });
}

TEST(UseWin7OsVersionPrefix, FromTheSettingAndTheAesAnswer)
{
    runInChild([] {
        // An AES-only list gives true even with the settings "x" and "0", which give false for the
        // default list. Otherwise an unset value and "2" give true; "2x" is accepted like "2",
        // while "12" is not.
        struct Case {
            const char* enctypes;  // "": the default list, not AES only
            const char* setting;   // "": unset
            bool expected;
        } cases[] = {
            {"", "", true},     {"", "2", true},          {"", "1", false},
            {"", "x", false},   {"", "0", false},         {"", "2x", true},
            {"", "12", false},  {"aes256-cts", "x", true}, {"aes256-cts", "0", true},
        };
        for (const auto& c : cases) {
            Props().put(ENCTYPES, c.enctypes);
            Props().put("agentrix.os.version.use.win7prefix", c.setting);
            EXPECT_EQ(vexo::useWin7OsVersionPrefix(), c.expected) << c.enctypes << " / " << c.setting;
        }
        // Unset still walks the list, for its warnings.
        Props().put(ENCTYPES, "bogus aes256-cts");
        Props().put("agentrix.os.version.use.win7prefix", "");
        RecordCapture capture(ENCLIST_CHANNEL);
        EXPECT_TRUE(vexo::useWin7OsVersionPrefix());
        // The result would be true for an unset value anyway, so the warning about "bogus" is what
        // proves that the list was walked.
        EXPECT_EQ(RecordCapture::count("Cannot map string 'bogus' to an enctype.Please check the spelling."), 1u);
    });
}

TEST(Krb5ConfExists, ConfiguredPathOrTheDefault)
{
    runInChild([] {
        vexo::test::ScratchDir dir;
        const std::string present = dir.path() + "/krb5.conf";
        { std::ofstream(present) << "[libdefaults]\n"; }
        const std::string absent = dir.path() + "/missing.conf";
        struct Case {
            std::string path;
            bool exists;
            std::string text;
        } cases[] = {
            {present, true, present + " exists."},
            {absent, false, absent + " does NOT exists."},
        };
        for (const auto& c : cases) {
            Props().put("agentrix.krb5.conf.file", c.path);
            RecordCapture capture(ENCLIST_CHANNEL);
            EXPECT_EQ(vexo::krb5ConfExists(), c.exists) << c.path;
            EXPECT_EQ(RecordCapture::count(c.text), 1u) << c.path;
        }
    });
    runInChild([] {
        RecordCapture capture(ENCLIST_CHANNEL);
        vexo::krb5ConfExists();
        // No path is configured in this child, so the default one is reported. Whether that file
        // exists depends on the machine, so the result is ignored, and the text stops after the
        // space, where both the "exists" and the "does NOT exists" message still match.
        EXPECT_EQ(RecordCapture::count("/etc/krb5.conf "), 1u);
    });
}

}  // namespace
