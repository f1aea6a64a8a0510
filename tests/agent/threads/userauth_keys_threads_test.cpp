// The table of users' keys under threads: eight threads save, read and
// clear the keys of four principals in a random order; every key read is
// one that was saved for that principal and type, and the table ends with
// at most one entry per principal and type.
#include <gtest/gtest.h>

#include <krb5/krb5.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "agent/adagent.h"
#include "krb5/kerb_wrap.h"
#include "runtime/thread_count.h"
#include "tests/agent/support/agent_fixture.h"
#include "tests/support/test_seed.h"

namespace vexo::test {
namespace {

// Works out beforehand each key the agent's table may hand back, then lets the threads mix saves,
// reads and clears and compares what they read byte by byte. The list of valid keys is complete
// before the first thread starts and is not changed afterwards, so the threads share it without a
// lock. Mismatches are counted in an atomic and asserted after the joins. The seed fixes each
// thread's choices but not how the threads interleave.
constexpr int kThreads = 8;
constexpr int kRounds = 40;
const char* const kPasswords[] = {"First-Pa55", "Second-Pa55"};
const int kTypes[] = {ENCTYPE_AES256_CTS_HMAC_SHA1_96, ENCTYPE_AES128_CTS_HMAC_SHA1_96};

class UserAuthKeysThreads : public AgentFixture {
protected:
    void SetUp() override
    {
        setThreadCount(true);
        AgentFixture::SetUp();
        // Names the same two types as kTypes; the two lists have to stay in step.
        property("agentrix.krb5.tkt.encryption.types", "aes256-cts aes128-cts");
    }
    void TearDown() override
    {
        AgentFixture::TearDown();
        setThreadCount(false);
    }
};

std::string principal(int i) { return "user" + std::to_string(i) + "@VEXO.TEST"; }
std::string saltOf(int i) { return "VEXO.TESTuser" + std::to_string(i); }

std::string derived(krb5_context context, int type, const std::string& password, const std::string& salt)
{
    // krb5_data has no const pointer, hence the cast; it points into salt, which outlives the
    // derivation.
    krb5_data saltData{KV5M_DATA, static_cast<unsigned int>(salt.size()), const_cast<char*>(salt.data())};
    KerberosKeyblock key(context, type, password, &saltData);
    // Copied with an explicit length, because key bytes may include zeros.
    return std::string(reinterpret_cast<const char*>(key.key.contents), key.key.length);
}

TEST_F(UserAuthKeysThreads, SaveReadAndClearFromEightThreads)
{
    const uint64_t seed = testSeed();
    SCOPED_TRACE(seedNote(seed));
    ADAgent& made = agent();
    KerberosContext context;
    // Every key a read may give: principal, type -> the two passwords' keys.
    std::vector<std::vector<std::vector<std::string>>> valid(4);
    // Entries are pushed in the order of kTypes, so typeIndex serves both tables: valid[2][1][0]
    // is user2's AES128 key for First-Pa55.
    for (int p = 0; p < 4; ++p)
        for (int type : kTypes)
            valid[p].push_back({derived(context.get(), type, kPasswords[0], saltOf(p)),
                                derived(context.get(), type, kPasswords[1], saltOf(p))});

    std::atomic<bool> go{false};
    std::atomic<int> wrong{0};
    std::atomic<int> reads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // A generator may not be shared between threads without a lock, so each thread has its
            // own, seeded with seed + t to give different sequences.
            std::mt19937_64 random(seed + static_cast<uint64_t>(t));
            while (!go.load())
                std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                const int p = static_cast<int>(random() % 4);
                const int typeIndex = static_cast<int>(random() % 2);
                // Of the four outcomes two save, one reads and one clears, so on average half the
                // rounds write and the table is seldom empty for long.
                switch (random() % 4) {
                case 0:
                case 1:
                    made.saveUserAuthInfo(principal(p), kTypes[typeIndex], kPasswords[random() % 2], saltOf(p),
                                          true);
                    break;
                case 2: {
                    // Starts out empty, so null contents afterwards mean that no key was found.
                    // That is a normal result here, as another thread may have just cleared it.
                    krb5_keyblock key{};
                    made.getUserAuthInfo(principal(p), kTypes[typeIndex], key);
                    if (key.contents != nullptr) {
                        const std::string bytes(reinterpret_cast<const char*>(key.contents), key.length);
                        const auto& keys = valid[p][typeIndex];
                        // Either password may have been saved last, so both keys are right; a
                        // mixture of the two would match neither.
                        if (bytes != keys[0] && bytes != keys[1])
                            ++wrong;
                        ++reads;
                        // The contents belong to the reader and are released after each successful
                        // read.
                        krb5_free_keyblock_contents(context.get(), &key);
                    }
                    break;
                }
                default:
                    if (random() % 2 == 0)
                        made.clearUserAuthInfo(principal(p), kTypes[typeIndex]);
                    else
                        made.clearAllUserAuthInfo(principal(p));
                }
            }
        });
    }
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // Four principals with two types give at most 8 entries; fewer remain when clears came last.
    EXPECT_LE(made.userAuthInfo.size(), 8u);
}

}  // namespace
}  // namespace vexo::test
