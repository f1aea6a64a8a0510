// The dictionary is shared by every thread: each version and view is built
// once under concurrent first use, and read freely afterwards.
#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "adobject/adobject.h"
#include "adobject/stringdict.h"

using namespace vexo;

// First in the file: every case runs in a process of its own, so here the
// current version's tables do not exist yet when the threads ask.
TEST(StringDictThreads, CurrentViewsBuiltOnceOnFirstUse) {
    constexpr int count = 8;
    std::latch start(count);
    std::vector<std::thread> threads;
    std::vector<const DictMap::Table*> exact(count);
    std::vector<const DictMap::Table*> lower(count);
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            const int code = currentDictLower.find(std::string("samaccountname"));
            EXPECT_NE(code, -1);
            EXPECT_EQ(currentDict.at(code), "sAMAccountName");
            EXPECT_EQ(currentDict.find(std::string("sAMAccountName")), code);
            exact[i] = &currentDictMap().table();
            lower[i] = &currentDictLowerMap().table();
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(exact[i], exact[0]);
        EXPECT_EQ(lower[i], lower[0]);
    }
    EXPECT_EQ(exact[0]->size(), 524u);
}

TEST(StringDictThreads, OldVersionBuiltOnce) {
    std::vector<std::thread> threads;
    std::vector<const DictStrings*> lists(8);
    std::vector<const DictMap*> maps(8);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            lists[i] = &oldDictStrings();
            maps[i] = &oldDictMapFor(90256);
            EXPECT_EQ(maps[i]->find("_Admgroups"), 17);
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(lists[i], lists[0]);
        EXPECT_EQ(lists[i]->size(), 398u);
    }
}

TEST(StringDictThreads, ObjectsOnTheirOwnThreads) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([i] {
            for (int round = 0; round < 200; ++round) {
                ADObject o;
                o["SAMACCOUNTNAME"] = "user" + std::to_string(i);
                o["objectClass"] = ADValues{"top", "user"};
                ADSerializer* s = o.getSerialized();
                std::string bytes(reinterpret_cast<const char*>(s->buffer()), s->size());
                ADObject back(bytes.size(), bytes.data(), false, nullptr);
                EXPECT_EQ(getStringAttr(back, "sAMAccountName", ""), "user" + std::to_string(i));
            }
        });
    }
    for (auto& t : threads) t.join();
}
