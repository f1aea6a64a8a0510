/*
 * Tests generation of random bytes, passwords and crypt salts, along with the Kerberos context the
 * byte generator relies on. The output cannot be predicted, so the checks look at lengths,
 * character ranges, compressibility and whether the log agrees with the password returned. Tests
 * that change Props() or the environment do so inside runInChild, which keeps one configuration
 * from reaching the next. The password tests share a chain of helpers: classesOf finds the
 * character classes, and expectVerdict turns them into the log line that must or must not be
 * present.
 */
#include "runtime/random_util.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <bit>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "krb5/kerb_wrap.h"
#include "runtime/ulkexcept.h"
#include "tests/support/child.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/unit/file_probe.h"
#include "tests/runtime/unit/temp_dir.h"
#include "runtime/properties.h"

using namespace vexo;
using vexo::test::RecordCapture;
using vexo::test::runInChild;
using vexo::test::ScratchDir;
using vexo::test::slurp;

namespace {

// The 64 characters a generated salt may contain. It is used as a set by find_first_not_of, so the
// order has no effect.
const char SALT_ALPHABET[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// Start of the log message; the number of attempts follows directly, which is why expectVerdict
// builds its tail from that number on.
const char INFO_PREFIX[] = "Couldn't meet password requirements after ";

// Class bits a password holds: 1 upper, 2 lower, 4 digit, 8 punctuation.
int classesOf(const std::string& password)
{
    int found = 0;
    for (char c : password) {
        // Whatever is not an ASCII letter or digit counts as punctuation. "aB3" gives 2 | 1 | 4 =
        // 7.
        found |= (c >= 'A' && c <= 'Z') ? 1 : (c >= 'a' && c <= 'z') ? 2 : (c >= '0' && c <= '9') ? 4 : 8;
    }
    return found;
}

// Rebuilds the end of the log message exactly, including the trailing blank and the missing comma
// after the last name. Lower case comes before upper case although its bit is higher: 3 gives
// "Lower Case, Upper Case, ".
std::string complexityText(int found)
{
    std::string text;
    text += (found & 2) ? "Lower Case, " : "";
    text += (found & 1) ? "Upper Case, " : "";
    text += (found & 4) ? "Numeric, " : "";
    text += (found & 8) ? "Non-Alpha " : "";
    return text;
}

void expectPasswordCharacters(const std::string& password, size_t length)
{
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(password.size(), length);
    for (char c : password) {
        EXPECT_GE(c, '!');
        EXPECT_LE(c, '|');
    }
}

// A password that meets the pattern came without the INFO line; one that
// does not came with it, naming exactly the required classes it holds.
void expectVerdict(const std::string& password, int pattern, int attempts)
{
    // Classes outside the pattern are dropped. With pattern 7, "aB!" holds 1 | 2 | 8 = 11, masked
    // to 3, so two of three required classes are met and the message must name lower and upper
    // case.
    const int found = classesOf(password) & pattern;
    const auto lines = RecordCapture::matching(INFO_PREFIX);
    // found is a subset of pattern, so equal bit counts mean equal sets. Pattern 16 is a bit
    // classesOf does not produce, so it is always unmet; pattern 0 is always met.
    if (std::popcount(static_cast<unsigned>(found)) == std::popcount(static_cast<unsigned>(pattern))) {
        EXPECT_TRUE(lines.empty()) << password;
        return;
    }
    ASSERT_EQ(lines.size(), 1u) << password;
    const std::string tail = std::to_string(attempts) +
                             " random attempts. Return the password which meet the following complexity: " +
                             complexityText(found);
    EXPECT_GE(lines[0].size(), tail.size());
    // Only the end of the line is compared, because the captured line has more text in front of
    // the attempt count.
    EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail) << lines[0];
}

// Returns the command's standard output, line ends included. The exit status is dropped, so a
// command that cannot run shows up as empty or unexpected output.
std::string runCommand(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buf[256];
    while (::fgets(buf, sizeof(buf), pipe) != nullptr) {
        out += buf;
    }
    ::pclose(pipe);
    return out;
}

}  // namespace

TEST(Generate, LooksRandom)
{
    const size_t size = 1 << 20;
    const std::string a = Generate(size);
    const std::string b = Generate(size);
    ASSERT_EQ(a.size(), size);
    ASSERT_EQ(b.size(), size);
    EXPECT_NE(a, b);
    // compress2 reads packedSize as the buffer's capacity and overwrites it with the size used.
    // compressBound gives the worst case, so random data that does not shrink still fits.
    uLongf packedSize = compressBound(size);
    std::vector<Bytef> packed(packedSize);
    ASSERT_EQ(compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(a.data()), size, 9), Z_OK);
    // Random bytes hardly compress: at least 1038090 of the 1048576 bytes must remain at the
    // highest level.
    EXPECT_GE(packedSize, size * 99 / 100);

    std::string filled;
    Generate(filled, 32);
    EXPECT_EQ(filled.size(), 32u);
    unsigned char buffer[64] = {};
    Generate(buffer, sizeof(buffer));
    EXPECT_NE(std::string(reinterpret_cast<char*>(buffer), sizeof(buffer)), std::string(sizeof(buffer), '\0'));
    EXPECT_EQ(Generate(0), "");
}

TEST(Generate, MalformedKerberosConfigurationIsLeftAlone)
{
    runInChild([] {
        ScratchDir dir;
        const std::string conf = dir.path() + "/krb5.conf";
        // The section header has no closing bracket, which makes the file malformed.
        const std::string content = "[libdefaults\n default_realm = EXAMPLE.COM\n";
        std::ofstream(conf) << content;
        ::setenv("KRB5_CONFIG", conf.c_str(), 1);
        Props().put("agentrix.krb5.conf.file", conf);
        RecordCapture capture("base.kerberos.wrap");
        EXPECT_EQ(Generate(16).size(), 16u);
        EXPECT_EQ(Generate(16).size(), 16u);
        // Two calls, two messages: each Generate runs into the bad file again and falls back to an
        // empty profile.
        EXPECT_EQ(RecordCapture::count("Kerberos config file format error, reinit kerberos context using empty "
                                       "profile."),
                  2u);
        EXPECT_EQ(slurp(conf), content);
        // No renamed or copied ".bad" file may appear beside the configuration.
        EXPECT_NE(::access((conf + ".bad").c_str(), F_OK), 0);

        // Constructed directly, the context throws on the malformed file instead of falling back
        // as Generate does.
        try {
            KerberosContext strict;
            ADD_FAILURE() << "no exception";
        } catch (const KerberosException& e) {
            EXPECT_EQ(std::string(e.what()).rfind("init context: ", 0), 0u) << e.what();
        }
        EXPECT_EQ(RecordCapture::count("Failed to initialize kerberos context (rc="), 1u);
        EXPECT_EQ(slurp(conf), content);

        ::setenv("KRB5_CONFIG", (dir.path() + "/missing.conf").c_str(), 1);
        // A configuration file that does not exist, unlike a malformed one, does not prevent the
        // context from being set up.
        KerberosContext fine;
        EXPECT_NE(fine.get(), nullptr);
        EXPECT_EQ(Generate(8).size(), 8u);
    });
}

TEST(Printable, ThousandDraws)
{
    RecordCapture capture("util.random");
    for (int i = 0; i < 1000; ++i) {
        // Empties the capture so that expectVerdict sees only the lines of the password drawn
        // next.
        RecordCapture::take();
        const std::string password = Printable(16);
        expectPasswordCharacters(password, 16);
        expectVerdict(password, 7, 10);
    }
}

TEST(Printable, Configurations)
{
    struct Case {
        const char* name;
        const char* pattern;  // nullptr: default
        const char* attempts;
        size_t length;
        // What must be in force once defaults are applied: pattern 7 and 10 attempts where the row
        // sets nothing, and 0 attempts for "many", which is not a number.
        int effectivePattern;
        int effectiveAttempts;
        bool empty;  // "" expected
        // False does not forbid the line, since a draw may still miss a class by chance. It is
        // certain for pattern 16, for no attempts with a pattern to meet, and for length 1, where
        // one character cannot cover three classes.
        bool info;   // the INFO line always appears
    };
    const Case cases[] = {
        {"punctuation", "8", nullptr, 16, 8, 10, false, false},
        {"all four", "15", nullptr, 16, 15, 10, false, false},
        {"impossible", "16", nullptr, 16, 16, 10, false, true},
        {"none, five attempts", "0", "5", 16, 0, 5, false, false},
        {"none, no attempt", "0", "0", 16, 0, 0, true, false},
        {"no attempt", nullptr, "0", 16, 7, 0, true, true},
        {"attempts not a number", nullptr, "many", 16, 7, 0, true, true},
        {"length 1", nullptr, nullptr, 1, 7, 10, false, true},
    };
    for (const Case& c : cases) {
        runInChild([&] {
            if (c.pattern != nullptr) {
                Props().put("agentrix.random.password.complexity.pattern", c.pattern);
            }
            if (c.attempts != nullptr) {
                Props().put("agentrix.random.password.generate.try", c.attempts);
            }
            RecordCapture capture("util.random");
            const std::string password = Printable(c.length);
            if (c.empty) {
                EXPECT_EQ(password, "") << c.name;
            } else {
                expectPasswordCharacters(password, c.length);
            }
            if (c.info) {
                EXPECT_EQ(RecordCapture::count(INFO_PREFIX), 1u) << c.name;
            }
            // With no pattern and no attempts nothing is missed, so nothing at all may be logged.
            if (c.empty && !c.info) {
                EXPECT_TRUE(RecordCapture::take().empty()) << c.name;
            } else {
                expectVerdict(password, c.effectivePattern, c.effectiveAttempts);
            }
        });
    }
}

TEST(NewPasswordSize, Bounds)
{
    struct Case {
        const char* min;
        const char* max;
        // 0 stands for calling newPasswordSize without an argument.
        size_t requested;
        size_t low, high;
        // A minimum of 0 or one above the maximum brings back the range 15 to 21 and logs the
        // message. The last row shows that the limits are checked even when the caller passes its
        // own length.
        bool fallback;
    };
    const Case cases[] = {
        {nullptr, nullptr, 0, 15, 21, false}, {"0", nullptr, 0, 15, 21, true}, {"20", "10", 0, 15, 21, true},
        {"12", "12", 0, 12, 12, false},       {nullptr, nullptr, 30, 30, 30, false},
        {"0", "0", 30, 30, 30, true},
    };
    for (const Case& c : cases) {
        runInChild([&] {
            if (c.min != nullptr) {
                Props().put("agentrix.random.password.length.min", c.min);
            }
            if (c.max != nullptr) {
                Props().put("agentrix.random.password.length.max", c.max);
            }
            RecordCapture capture("util.random");
            const std::string password = c.requested == 0 ? newPasswordSize() : newPasswordSize(c.requested);
            EXPECT_GE(password.size(), c.low);
            EXPECT_LE(password.size(), c.high);
            EXPECT_EQ(RecordCapture::count("The setting of agentrix.random.password.length.min or "
                                           "agentrix.random.password.length.max is incorrect and fall back to "
                                           "default."),
                      c.fallback ? 1u : 0u);
        });
    }
}

TEST(CryptSalt, Generated)
{
    struct Case {
        int type;
        const char* prefix;
        // Prefix, salt characters and closing '$': 3 + 8 + 1 = 12 for "$1$" and 3 + 16 + 1 = 20
        // for "$5$".
        size_t length;
        const char* opensslOption;
    };
    for (const Case& c : {Case{7, "$1$", 12, "-1"}, Case{-202, "$5$", 20, "-5"}}) {
        const std::string salt = generateCryptSalt(c.type);
        ASSERT_EQ(salt.size(), c.length);
        EXPECT_EQ(salt.substr(0, 3), c.prefix);
        EXPECT_EQ(salt.back(), '$');
        const std::string chars = salt.substr(3, salt.size() - 4);
        EXPECT_EQ(chars.find_first_not_of(SALT_ALPHABET), std::string::npos) << salt;
        EXPECT_EQ(cryptHashType(salt), c.type);
        // The openssl tool acts as an independent judge: its hash must begin with the complete
        // generated salt, so it accepted the characters without cutting them.
        const std::string hash =
            runCommand(std::string("openssl passwd ") + c.opensslOption + " -salt '" + chars + "' secret");
        EXPECT_EQ(hash.rfind(salt, 0), 0u) << hash;
    }
    EXPECT_EQ(md5CryptSalt().size(), 12u);
    EXPECT_EQ(sha256CryptSalt().size(), 20u);
    EXPECT_EQ(generateCryptSalt(5), "");
}

TEST(CryptSalt, HashType)
{
    // A bare salt has 1 to 8 characters for "$1$" or 1 to 16 for "$5$" and ends with '$'. Anything
    // else gives 511, including a full hash that goes on after the closing '$'.
    const std::pair<std::string, int> cases[] = {
        {"$1$a$", 7},
        {"$1$abcdefgh$", 7},
        {"$1$abcdefghi$", 511},
        {"$1$$", 511},
        {"$5$a$", -202},
        {"$5$abcdefghijklmnop$", -202},
        {"$5$abcdefghijklmnopq$", 511},
        {"$6$abc$", 511},
        {"", 511},
        {"$1$", 511},
        {"$1$abcdefgh$Qn1Jk0p7A0p2S1nQ2mF7W/", 511},
        {"$5$abcdefgh$Ej2n3JvcbBRu4mZf9rKp0uVEoTfB4wzLxhX3m8t1o3A", 511},
    };
    for (const auto& [salt, type] : cases) {
        EXPECT_EQ(cryptHashType(salt), type) << salt;
    }
}
