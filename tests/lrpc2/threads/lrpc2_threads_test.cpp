// Eight client threads against one stand-in daemon, with signing allowed:
// every reply answers its own request.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "lib/pelkit/lrpc2_blob.h"
#include "lib/pelkit/lrpc2_msg.h"
#include "lib/pelkit/lrpc2_session.h"
#include "tests/lrpc2/support/lrpc2_harness.h"
#include "tests/lrpc2/support/ploverd_standin.h"

namespace {

TEST(Lrpc2Threads, EightClientsAgainstOneStandIn)
{
    if (!lrpc2test::PloverdStandIn::available())
        FAIL() << "the ploverd stand-in was not built";
    lrpc2test::TempDir dir;
    std::string users;
    // The uid follows from the name, so a mixed-up reply is visible: user3 has uid 2003.
    for (int i = 0; i < 8; i++)
        users += "user" + std::to_string(i) + ":x:" + std::to_string(2000 + i) + ":100:U:/home/u:/bin/sh\n";
    lrpc2test::PloverdStandIn::Options o;
    o.socketPath = dir.file("audit");
    o.workDir = dir.path();
    o.users = users;
    o.extra = {"--signing", "allowed"};
    // The options are taken by value, so the threads can still read the socket path from o. Being
    // declared after dir, the daemon is stopped before dir is destroyed.
    lrpc2test::PloverdStandIn daemon(o);
    ASSERT_TRUE(daemon.ready());

    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&, t] {
            int err = -1;
            // Each thread has a session of its own. A thread that cannot connect just returns, and
            // its 200 missing replies make the final count fail.
            LRPC2Session* s = LRPC2ConnectSimple(o.socketPath.c_str(), LRPC2MessageTable(), 10, 10, 5, 1, &err);
            if (s == nullptr)
                return;
            for (int i = 0; i < 200; i++) {
                // Even rounds ask by name and odd ones by uid. Thread 3 sends "user3" or 2003 and
                // expects both values back either way.
                const bool byName = (i % 2) == 0;
                LRPC2Msg* req = LRPC2MsgNew(byName ? 1500 : 1501, LRPC2MessageTable(), 48, nullptr);
                std::string name = "user" + std::to_string(t);
                if (byName)
                    LRPC2MsgAddString(req, name.c_str());
                else
                    LRPC2MsgAddUInt(req, 2000u + t);
                LRPC2MsgAddBool(req, 0);
                LRPC2MsgFinalize(req);
                // The random source from every thread at once.
                LRPC2Msg* extra = LRPC2MsgNew(10, LRPC2MessageTable(), 0, nullptr);
                LRPC2MsgAddProtectedBlob(extra, "x", 1, nullptr);
                LRPC2MsgFree(extra);
                LRPC2Msg* reply = LRPC2Exchange(s, req, 10, &err);
                int found = 0;
                char* got = nullptr;
                unsigned uid = 0;
                // The gets run in the order of the reply's fields, and a failed one stops the
                // chain. The null target steps over the string between name and uid.
                if (reply != nullptr && LRPC2MsgGetBool(reply, &found) == 0 && found &&
                    LRPC2MsgGetString(reply, &got) == 0 && got != nullptr && name == got &&
                    LRPC2MsgGetString(reply, nullptr) == 0 && LRPC2MsgGetUInt(reply, &uid) == 0 &&
                    uid == 2000u + t)
                    good++;
                // Still null when the name was not read, which free accepts.
                std::free(got);
                LRPC2MsgFree(reply);
                LRPC2MsgFree(req);
            }
            LRPC2SessionFree(s);
        });
    }
    // The threads use the daemon, o and the counter by reference, so they must end before the
    // count is read and these go out of scope.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(good.load(), 8 * 200);
}

}  // namespace
