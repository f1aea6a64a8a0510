// Readers on their own connections to one store, side by side: every
// answer equals the one a single thread gets.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "kq/kqcache.h"
#include "kq/kqdatareader.h"
#include "tests/kq/kq_store_rows.h"
#include "tests/kq/kq_test_support.h"
#include "tests/support/test_seed.h"

namespace vexo {
namespace {

using sam::KQCache;
using sam::KQDataReader;

// Each thread answers kQueries questions on a reader of its own.
constexpr int kThreads = 8;
constexpr int kQueries = 500;
constexpr int kUsers = 6;

std::string storeRows()
{
    std::string rows = test::roleRow(1, 0x0b, 1, "NULL", "'rsh'") + test::roleRow(2, 0x17) +
                       test::roleRow(3, 0x47, 1, test::blobOf(test::timeboxHex({{20, 0xC0}}))) +
                       test::roleRow(4, 0x203, 0) + test::manyGroupAssignments(100, 2, 40) +
                       test::pamRow(1, 1, "ss*") + test::pamRow(2, 2, "login") + test::commandRow(1, 3, "/bin/id") +
                       test::currentGroupStampRow();
    // Users 0 to 5 take role 1 + u % 4, so users 0 and 4 share role 1 and users 1 and 5 share role
    // 2. The assignments of odd users carry 4000000000, which lies beyond the clock the test sets.
    for (int u = 0; u < kUsers; ++u) {
        const std::string key = "cn=user" + std::to_string(u);
        rows += test::assignmentRow(10 + u, 1 + u % 4, "u", key, "NULL", u % 2 ? "4000000000" : "NULL");
        rows += test::memberRow(key, "S-1-5-21-9-" + std::to_string(u + 1));
    }
    rows += test::assignmentRow(50, 3, "x", "") + test::assignmentRow(51, 4, "#", "#1001");
    return rows;
}

// One question of the mix, as text: which user and which operation.
std::string ask(KQDataReader& reader, int question)
{
    // The number holds both choices: 20 is user 20 % 6 = 2 and operation 20 / 6 = 3, nextCutoff.
    // The numbers 0 to 35 cover every pair once.
    const int u = question % kUsers;
    ADObject user;
    user["_objectCategory"] = std::string("Person");
    // Users 0 and 3 get no group list at all; the others get 2 * u groups, so user 5 has ten.
    if (u % 3 != 0) {
        for (int g = 1; g <= u * 2; ++g)
            user["_groupSidList"].add("S-1-5-21-9-" + std::to_string(g));
        // A reader outside read-only mode searches this list binarily. The order is that of text,
        // not of numbers: for user 5, group 10 comes before group 2.
        user["_groupSidList"].m_values.sort();
    }
    reader.setUser(user, "cn=user" + std::to_string(u));
    switch ((question / kUsers) % 6) {
    case 0: {
        int rights = 0;
        bool visible = false;
        const bool found = reader.getSysRights(rights, visible, false);
        return std::to_string(found) + std::to_string(rights) + std::to_string(visible);
    }
    case 1:
        return std::to_string(reader.isSandBoxed(false));
    case 2:
        return std::to_string(reader.pamAppOk(u % 2 ? "sshd" : "login"));
    case 3:
        return std::to_string(reader.nextCutoff());
    case 4:
        return std::to_string(reader.getRolesForUser()->size());
    default: {
        std::set<std::string> a, b, c;
        bool all = false;
        reader.getAlwaysPermitLoginRAs(a, b, c, all);
        return std::to_string(all) + std::to_string(a.size() + b.size() + c.size());
    }
    }
}

TEST(KQThreads, ReadersOnTheirOwnConnectionsAnswerAsOneThreadDoes)
{
    // Time boxes and cutoffs depend on the clock, so it is fixed before the first reader is made
    // and both passes see the same moment.
    test::setNow(1797690600);
    test::ScratchDir dir;
    const std::string path = dir.file("kq.cache");
    test::writeStore(path, storeRows());
    const uint64_t seed = test::testSeed();
    std::vector<std::vector<int>> questions(kThreads);
    // One generator draws all the lists before a thread starts, so it is never shared and the seed
    // alone decides who asks what.
    std::mt19937_64 random(seed);
    for (auto& list : questions)
        for (int i = 0; i < kQueries; ++i)
            list.push_back(static_cast<int>(random() % (kUsers * 6)));

    std::map<int, std::string> expected;
    {
        KQDataReader reader(false, path, KQCache::READONLY, false);
        for (int q = 0; q < kUsers * 6; ++q)
            expected[q] = ask(reader, q);
    }
    // Sized up front: each thread appends only to its own inner vector and the outer one never
    // moves, so no lock is needed.
    std::vector<std::vector<std::string>> answers(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it while the thread runs; the rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            KQDataReader reader(false, path, KQCache::READONLY, false);
            for (int q : questions[t])
                answers[t].push_back(ask(reader, q));
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        // Checked first, so that the index below stays in range.
        ASSERT_EQ(answers[t].size(), static_cast<std::size_t>(kQueries));
        for (int i = 0; i < kQueries; ++i)
            ASSERT_EQ(answers[t][i], expected[questions[t][i]]) << test::seedNote(seed) << " thread " << t;
    }
}

}  // namespace
}  // namespace vexo
