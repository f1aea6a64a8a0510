// findEach against find() on every lookup: lists that end inside, at and
// just past a group of lookups, names missing from the map, repeated names,
// and a map whose names all share one bucket (so the one asked for is seldom
// the bucket's first entry).
#include "discovery/find_each.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vexo {
namespace {

struct OneBucket {
    size_t operator()(const std::string&) const { return 7; }
};

template <typename Map>
void expectSameAsFind(const Map& map, const std::list<std::string>& names)
{
    std::vector<std::string> seen;
    int touched = 0;
    findEach(
        map, names.begin(), names.end(), [](const std::string& name) -> const std::string& { return name; },
        [&](const std::shared_ptr<int>&) { ++touched; },
        [&](std::list<std::string>::const_iterator it, const typename Map::value_type* found) {
            seen.push_back(*it);
            const auto expected = map.find(*it);
            if (expected == map.end())
                EXPECT_EQ(found, nullptr) << *it;
            else
                EXPECT_EQ(found, &*expected) << *it;
        });
    EXPECT_EQ(seen, std::vector<std::string>(names.begin(), names.end()));
    EXPECT_LE(touched, static_cast<int>(names.size()));
}

template <typename Map>
void checkAllLengths(Map& map)
{
    for (int i = 0; i < 200; ++i)
        map["dc" + std::to_string(i) + ".long-enough-to-be-allocated.example.test"] = std::make_shared<int>(i);
    for (const int length : {0, 1, 15, 16, 17, 31, 32, 33, 64, 65, 500}) {
        SCOPED_TRACE("length " + std::to_string(length));
        std::list<std::string> names;
        for (int i = 0; i < length; ++i) {
            // Every fourth name unknown, some names twice.
            const int n = i % 4 == 3 ? 1000 + i : (i * 7) % 250;
            names.push_back("dc" + std::to_string(n) + ".long-enough-to-be-allocated.example.test");
        }
        expectSameAsFind(map, names);
    }
}

TEST(FindEach, AnswersAsFindDoes)
{
    std::unordered_map<std::string, std::shared_ptr<int>> map;
    checkAllLengths(map);
}

TEST(FindEach, AnswersAsFindDoesWhenEveryNameSharesABucket)
{
    std::unordered_map<std::string, std::shared_ptr<int>, OneBucket> map;
    checkAllLengths(map);
}

TEST(FindEach, EmptyMapFindsNothing)
{
    for (const bool used : {false, true}) {
        std::unordered_map<std::string, std::shared_ptr<int>> map;
        if (used) {
            map["a"] = nullptr;
            map.clear();
        }
        expectSameAsFind(map, {"a", "b", ""});
    }
}

}  // namespace
}  // namespace vexo
