#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <random>
#include <sstream>

#include "adobject/stringdict.h"
#include "runtime/error_util.h"

using namespace vexo;

namespace {

std::string sha256Joined(const DictStrings& list) {
    std::string joined;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) joined += "\n";
        joined += list[i];
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    std::string hex;
    char two[3];
    for (unsigned char b : digest) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

// Written from the published algorithm, independently of the library.
uint32_t referenceMurmur(const std::string& s, uint32_t seed) {
    const uint32_t m = 0x5bd1e995;
    uint32_t len = static_cast<uint32_t>(s.size());
    uint32_t h = seed ^ len;
    std::size_t i = 0;
    for (; i + 4 <= s.size(); i += 4) {
        uint32_t k = 0;
        for (int j = 3; j >= 0; --j) k = (k << 8) | static_cast<uint8_t>(s[i + j]);
        k *= m;
        k ^= k >> 24;
        k *= m;
        h = (h * m) ^ k;
    }
    std::size_t rest = s.size() - i;
    if (rest == 3) h ^= uint32_t(static_cast<uint8_t>(s[i + 2])) << 16;
    if (rest >= 2) h ^= uint32_t(static_cast<uint8_t>(s[i + 1])) << 8;
    if (rest >= 1) {
        h ^= static_cast<uint8_t>(s[i]);
        h *= m;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

}  // namespace

TEST(StringDict, DigestsOfBothVersions) {
    EXPECT_EQ(currentDictStrings().size(), 524u);
    EXPECT_EQ(sha256Joined(currentDictStrings()), "d927374cd6a07b3ab3ccbea69633fa73c6450c2ee41fd7fe9852491dc8ad83cd");
    EXPECT_EQ(oldDictStrings().size(), 398u);
    EXPECT_EQ(sha256Joined(oldDictStrings()), "db507e1d75c6f9b64ba6d42b16250ca8140e13a7eb391c6a4c4f89e28a9458cb");
    EXPECT_EQ(oldDictStrings()[17], "_Admgroups");
    EXPECT_EQ(currentDictStrings()[17], "_Account_locked");
    EXPECT_EQ(&currentDictStrings(), &currentDictStrings());
    EXPECT_EQ(currentDict.size(), 524);
    EXPECT_EQ(currentDictLower.size(), 524);
}

struct FindRow {
    bool lower;
    const char* text;
    int position;
};

void PrintTo(const FindRow& row, std::ostream* os) { *os << (row.lower ? "lower:" : "exact:") << row.text; }

class DictFind : public ::testing::TestWithParam<FindRow> {};

TEST_P(DictFind, Position) {
    const FindRow& row = GetParam();
    const StringArray& view = row.lower ? currentDictLower : currentDict;
    EXPECT_EQ(view.find(std::string(row.text)), row.position) << row.text;
    if (row.position >= 0 && !row.lower) {
        EXPECT_EQ(currentDict.at(row.position), row.text);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, DictFind,
                         ::testing::Values(FindRow{false, "cn", 396}, FindRow{false, "objectClass", 476},
                                           FindRow{false, "user", 516}, FindRow{false, "sAMAccountName", 489},
                                           FindRow{false, "whenCreated", 523}, FindRow{false, "objectclass", -1},
                                           FindRow{false, "FALSE", 10}, FindRow{false, "False", 11},
                                           FindRow{false, "_Dictionlist", 52}, FindRow{false, "_BrennovalMembers", 53},
                                           FindRow{false, "", -1}, FindRow{false, "nosuchname", -1},
                                           FindRow{true, "objectclass", 476}, FindRow{true, "false", 11},
                                           FindRow{true, "true", 16}, FindRow{true, "group", 410},
                                           FindRow{true, "person", 483}, FindRow{true, "_nisdomain", 319},
                                           FindRow{true, "samaccountname", 489}, FindRow{true, "objectClass", -1}),
                         [](const auto& info) { return std::to_string(info.index); });

TEST(StringDict, AtOutOfRangeIsSharedEmpty) {
    EXPECT_EQ(currentDict.at(523), "whenCreated");
    EXPECT_EQ(currentDict.at(0), "$VexoGroupVersion2");
    EXPECT_TRUE(currentDict.at(524).empty());
    EXPECT_TRUE(currentDict.at(-1).empty());
    EXPECT_EQ(&currentDict.at(524), &currentDict.at(-1));
}

TEST(StringDict, EmptyViewFindsNothing) {
    StringArray none(nullptr, nullptr, 0);
    EXPECT_EQ(none.find(std::string("cn")), -1);
    EXPECT_TRUE(none.at(0).empty());
}

TEST(StringDict, MapsHaveBucketsForEveryString) {
    EXPECT_GE(currentDictMap().bucketCount(), 524u);
    EXPECT_EQ(currentDictMap().size(), 524u);
    EXPECT_EQ(currentDictLowerMap().size(), 519u);  // five clashes
    EXPECT_EQ(oldDictMap().size(), 398u);
}

TEST(StringDict, OldVersionOnlyByItsChecksum) {
    EXPECT_EQ(currentDictChecksum(), 30498);
    EXPECT_EQ(oldDictChecksum(), 90256);
    EXPECT_EQ(oldDictStringsFor(90256).size(), 398u);
    EXPECT_EQ(oldDictMapFor(90256).find("_Admgroups"), 17);
    for (int checksum : {30498, 0, -1, 90257}) {
        try {
            oldDictStringsFor(checksum);
            ADD_FAILURE() << checksum;
        } catch (const NotFoundException& e) {
            EXPECT_STREQ(e.what(), "Old Map not found");
            EXPECT_EQ(e.rc(), 0);
        }
        EXPECT_THROW(oldDictMapFor(checksum), NotFoundException);
    }
}

TEST(StringDict, VersionTable) {
    try {
        checksumForVersion("");
        ADD_FAILURE();
    } catch (const NotFoundException& e) {
        EXPECT_STREQ(e.what(), "versionNum is empty");
    }
    for (const char* v : {"1", "0", "5.6.1"}) {
        try {
            checksumForVersion(v);
            ADD_FAILURE() << v;
        } catch (const NotFoundException& e) {
            EXPECT_STREQ(e.what(), "CheckSum not found");
        }
    }
    std::ostringstream out;
    dumpDictVersions(out);
    const std::string dashes(30, '-');
    EXPECT_EQ(out.str(), "Version Number\t: Checksum\n" + dashes + "\n" + dashes + "\nTotal: 0\n");
}

TEST(MurmurHash2, KnownVectorAndReference) {
    EXPECT_EQ(murmurHash2("abc", 3, 0xdeadbeef), 0xFBB7B030u);
    std::mt19937 rng(12345);
    for (int i = 0; i < 2000; ++i) {
        std::string s(rng() % 40, '\0');
        for (char& c : s) c = static_cast<char>(rng());
        uint32_t seed = i % 2 ? 0xdeadbeef : rng();
        ASSERT_EQ(murmurHash2(s.data(), static_cast<uint32_t>(s.size()), seed), referenceMurmur(s, seed));
    }
}
