// Building and showing binary SIDs in the idmap tests.
#pragma once

#include <sys/types.h>

// cifs-utils' header has no C++ guard of its own.
extern "C" {
#include <cifsidmap.h>
}

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_seed.h"

namespace vexo::test::idmap {

inline cifs_sid makeSid(uint8_t revision, uint32_t authority, std::initializer_list<uint32_t> subs)
{
    cifs_sid sid;
    std::memset(&sid, 0, sizeof sid);
    sid.revision = revision;
    sid.authority[2] = static_cast<uint8_t>(authority >> 24);
    sid.authority[3] = static_cast<uint8_t>(authority >> 16);
    sid.authority[4] = static_cast<uint8_t>(authority >> 8);
    sid.authority[5] = static_cast<uint8_t>(authority);
    for (uint32_t sub : subs) {
        std::memcpy(&sid.sub_auth[sid.num_subauth], &sub, sizeof sub);
        sid.num_subauth++;
    }
    return sid;
}

inline std::string hexOf(const void* data, size_t size)
{
    std::string hex;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        hex += pair;
    }
    return hex;
}

inline std::string hexOf(const cifs_sid& sid) { return hexOf(&sid, sizeof sid); }

inline bool sameSid(const cifs_sid& a, const cifs_sid& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A random valid SID: revision 1, any 32-bit authority, 1-15 sub-authorities,
// with its text written independently of the code under test.
struct RandomSid {
    cifs_sid sid;
    std::string text;
};

inline RandomSid randomSid(std::mt19937_64& rng)
{
    std::uniform_int_distribution<uint32_t> any32;
    std::uniform_int_distribution<int> count(1, SID_MAX_SUB_AUTHORITIES);
    uint32_t authority = any32(rng);
    RandomSid out{makeSid(1, authority, {}), {}};
    out.text = "S-1-" + std::to_string(authority);
    int n = count(rng);
    for (int i = 0; i < n; ++i) {
        uint32_t sub = any32(rng);
        std::memcpy(&out.sid.sub_auth[i], &sub, sizeof sub);
        out.text += "-" + std::to_string(sub);
    }
    out.sid.num_subauth = static_cast<uint8_t>(n);
    return out;
}

// The seed of a randomised test: IDMAP_SEED when set (to replay a failure),
// else the suite's VEXO_TEST_SEED, else a fresh one. Tests print it with
// SCOPED_TRACE (seedNote).
inline uint64_t testSeed()
{
    return vexo::test::testSeed({"IDMAP_SEED", vexo::test::kSeedVariable});
}

inline std::string seedNote(uint64_t seed)
{
    return vexo::test::seedNote(seed, "IDMAP_SEED");
}

}  // namespace vexo::test::idmap
