// The whole-list orderings against a plain reference on random candidate
// lists: duplicates, letter-case variants (the statistics take names as
// given), ports, controllers without statistics or records, failures
// recent, old and in the future, equal penalties and ping times. Every run
// prints its seed; VEXO_TEST_SEED replays it.
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"
#include "tests/support/test_seed.h"
#include "net/netclock.h"
#include "discovery/netstate.h"
#include "runtime/properties.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vexo {
namespace {

// Each entry's position in the unsorted list rides in `weight`, so equal
// hosts stay distinguishable and the comparison sees every tie's order.
std::vector<int> positions(const SrvEntryList& list)
{
    std::vector<int> out;
    for (const auto& e : list)
        out.push_back(e.weight);
    return out;
}

// Stable by construction: the reference sorts positions with their keys.
template <typename Key, typename Before>
std::vector<int> referenceOrder(const SrvEntryList& list, Key keyOf, Before before)
{
    std::vector<std::pair<decltype(keyOf(list.front())), int>> keyed;
    for (const auto& e : list)
        keyed.emplace_back(keyOf(e), e.weight);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [&](const auto& a, const auto& b) { return before(a.first, b.first); });
    std::vector<int> out;
    for (const auto& k : keyed)
        out.push_back(k.second);
    return out;
}

class RandomState {
public:
    explicit RandomState(uint64_t seed) : m_random(seed) {}

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }

    std::string hostName(int pool)
    {
        std::string name = "dc" + std::to_string(below(pool)) + ".example.test";
        if (below(8) == 0)
            name[0] = 'D';  // another key for the statistics, which keep names as given
        return name;
    }

    // Penalty seconds, and the statistics and records of the host pool.
    long fill(int pool, time_t now)
    {
        const long penaltyTime = 60 + below(7200);
        std::ostringstream settings;
        settings << "dc.penalty.time: " << penaltyTime << "\n";
        std::istringstream in(settings.str());
        Props().load(in, true);
        // A few shared values, so that equal penalties and ping times occur.
        // The ages stay 30 seconds away from the limit: the clock moves on
        // between the reference's "now" and the sort's, by seconds on a
        // loaded machine with a list of thousands.
        const long ages[] = {-30, 0, 5, penaltyTime / 2, penaltyTime - 30, penaltyTime + 30, penaltyTime * 3};
        // Both zeros: equal times whatever their sign bit.
        const double pings[] = {0.001, 0.01, 0.01, 0.2, 0.5, 1.5, 0.0, -0.0};
        NetworkState::dcStats.clear();
        NetworkState::dcMap.clear();
        for (int i = 0; i < 2 * pool; ++i) {
            const std::string name = hostName(pool);
            if (below(3) != 0) {
                auto stat = std::make_shared<DCStat>();
                stat->lastFailure = now - ages[below(static_cast<int>(std::size(ages)))];
                NetworkState::dcStats[name] = stat;
            }
            if (below(3) != 0) {
                auto record = std::make_shared<DCInfo>();
                record->name = name;
                record->up = true;
                record->pinged = now;
                const bool shared = below(4) == 0;
                record->pingTime = shared ? pings[below(static_cast<int>(std::size(pings)))] : below(1000000) / 1e6;
                NetworkState::dcMap[name] = record;
            }
        }
        return penaltyTime;
    }

    SrvEntryList candidates(int count, int pool)
    {
        const int ports[] = {0, 389, 88, 3268};
        SrvEntryList list;
        for (int i = 0; i < count; ++i) {
            SrvEntry e;
            e.host = hostName(pool);
            e.port = ports[below(static_cast<int>(std::size(ports)))];
            e.weight = static_cast<uint16_t>(i);
            list.push_back(e);
        }
        return list;
    }

private:
    std::mt19937_64 m_random;
};

std::vector<int> failureReference(const SrvEntryList& list, long penaltyTime, time_t now)
{
    return referenceOrder(
        list,
        [&](const SrvEntry& e) -> time_t {
            const auto it = NetworkState::dcStats.find(e.host);
            if (it == NetworkState::dcStats.end())
                return 0;
            const time_t last = it->second->lastFailure;
            return now - last <= penaltyTime ? last : 0;
        },
        [](time_t a, time_t b) { return a < b; });
}

// Recorded controllers first, fastest first; unrecorded ones after them.
std::vector<int> speedReference(const SrvEntryList& list)
{
    return referenceOrder(
        list,
        [](const SrvEntry& e) -> std::pair<bool, double> {
            const auto it = NetworkState::dcMap.find(e.host);
            if (it == NetworkState::dcMap.end())
                return {false, 0.0};
            return {true, it->second->pingTime};
        },
        [](const std::pair<bool, double>& a, const std::pair<bool, double>& b) {
            if (a.first != b.first)
                return a.first;
            return a.first && a.second < b.second;
        });
}

TEST(NetstateSortRandom, WholeListSortsMatchAPlainStableSort)
{
    const uint64_t seed = test::testSeed();
    std::cout << "seed: " << test::seedNote(seed) << std::endl;
    SCOPED_TRACE(test::seedNote(seed));
    test::runInChild([seed] {
        RandomState random(seed);
        for (int round = 0; round < 300; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            // Mostly short lists, some long ones (thousands, as a large
            // forest's DNS answer can give).
            const int count = round % 50 == 49 ? 1000 + random.below(4000) : random.below(40);
            const int pool = std::max(1, count / (1 + random.below(3)));
            const time_t now = netNow();
            const long penaltyTime = random.fill(pool, now);
            const SrvEntryList original = random.candidates(count, pool);

            SrvEntryList list = original;
            if (round % 7 == 0) {
                // With TRACE on the failure order goes the logged way.
                test::RecordCapture capture("network.state", Logger::TRACE);
                NetworkState::sortByFailure(list);
            } else {
                NetworkState::sortByFailure(list);
            }
            ASSERT_EQ(positions(list), failureReference(original, penaltyTime, now)) << "failure order, " << count;

            list = original;
            NetworkState::sortBySpeed(list);
            ASSERT_EQ(positions(list), speedReference(original)) << "speed order, " << count;
        }
    });
}

// The reference itself must see a wrong order: a sort that drops the
// stability of equal penalties is caught.
TEST(NetstateSortRandom, TheReferenceCatchesAnUnstableOrder)
{
    test::runInChild([] {
        const time_t now = netNow();
        auto stat = std::make_shared<DCStat>();
        stat->lastFailure = now - 10;
        NetworkState::dcStats["a"] = stat;
        NetworkState::dcStats["b"] = stat;
        SrvEntryList list;
        for (const char* host : {"a", "b", "never"}) {
            SrvEntry e;
            e.host = host;
            e.weight = static_cast<uint16_t>(list.size());
            list.push_back(e);
        }
        const std::vector<int> expected = failureReference(list, 3600, now);
        EXPECT_EQ(expected, (std::vector<int>{2, 0, 1}));
        SrvEntryList swapped = list;
        swapped.reverse();
        EXPECT_NE(positions(swapped), expected);
        NetworkState::sortByFailure(list);
        EXPECT_EQ(positions(list), expected);
    });
}

}  // namespace
}  // namespace vexo
