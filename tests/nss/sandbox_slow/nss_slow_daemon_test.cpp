// A host that takes signals all the time against a daemon that never
// answers: the lookup waits out the session's 60-second time-out, and no
// longer, in both builds.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "runtime/unique_fd.h"
#include "tests/nss/fixture.h"

using namespace nsstest;

namespace {

// The host's interval timer fires every 100 ms (a SA_RESTART handler)
// while the daemon has taken the connection and says nothing: after the
// time-out the lookup answers from /etc/passwd. Both builds wait side by
// side.
TEST(SlowDaemon, LookupUnderAnIntervalTimerEndsAtItsTimeOut)
{
    if (!have32() || !have64())
        FAIL() << "missing from this build: both module builds";
    NssSandbox f;
    f.conf("nss.alt.zone.auditlevel: no_audit\n");
    f.passwd("alice:x:5:5:Alice Local:/home/alice:/bin/bash\n");
    f.run([&] {
        // Listening, never accepting: every connect succeeds and every
        // hello waits.
        vexo::UniqueFd daemon(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        struct sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, "/var/skaldrin/audit", sizeof address.sun_path - 1);
        ASSERT_EQ(bind(daemon.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(daemon.get(), 8), 0);
        Output outputs[2];
        const Build builds[2] = {Build::I386, Build::X86_64};
        std::thread waiters[2];
        for (int i = 0; i < 2; ++i) {
            waiters[i] = std::thread([&, i] {
                outputs[i] = host(builds[i], {"timer", "100", "alice"}, {}, std::chrono::seconds(100));
            });
        }
        for (std::thread& t : waiters)
            t.join();
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(buildName(builds[i]));
            const Output& o = outputs[i];
            ASSERT_FALSE(o.timedOut) << "still waiting after 100 s: " << o.text;
            EXPECT_EQ(field(o.text, "status"), "SUCCESS") << o.text;
            const long elapsed = std::stol("0" + field(o.text, "elapsed_ms"));
            EXPECT_GE(elapsed, 59500) << o.text;
            EXPECT_LT(elapsed, 65000) << o.text;
            EXPECT_GE(std::stol("0" + field(o.text, "ticks")), 500) << o.text;
        }
    });
}

}  // namespace
