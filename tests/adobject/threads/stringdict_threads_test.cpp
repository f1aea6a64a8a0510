// The dictionary is shared by every thread: the previous version is built
// once under concurrent first use, and the current views are read freely.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "adobject/adobject.h"
#include "adobject/stringdict.h"

using namespace vexo;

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
