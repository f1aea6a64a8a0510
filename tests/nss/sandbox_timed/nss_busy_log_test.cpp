// A busy log daemon: sixteen threads of a host look users up at DEBUG,
// their records going to a log daemon whose queue holds ten records and
// that reads as fast as it can, and every record of every lookup arrives,
// in both builds. The module's short waits for room race the host's
// threads and the reader for the processors, so the test runs alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/nss/fixture.h"

using namespace nsstest;

namespace {

TEST(BusyLog, SixteenThreadsLoseNoRecord)
{
    if (!have32() || !have64())
        FAIL() << "missing from this build: both module builds";
    NssSandbox f;
    f.conf("log: DEBUG\nauditlevel.logdest: local3\nnss.alt.zone.auditlevel: no_audit\n");
    f.passwd("alice:x:5:5:Alice Local:/home/alice:/bin/bash\n");
    for (Build build : {Build::I386, Build::X86_64}) {
        SCOPED_TRACE(buildName(build));
        f.run([&] {
            BusyLogDaemon daemon;
            ASSERT_TRUE(daemon.listening());
            host(build, {"threads", "1", "1", "alice"});
            const size_t perLookup = daemon.take().size();
            ASSERT_GT(perLookup, 5u);
            Output o = host(build, {"threads", "16", "10", "alice"}, {}, std::chrono::seconds(60));
            EXPECT_EQ(field(o.text, "found"), "160") << o.text;
            std::vector<std::string> all = daemon.take();
            EXPECT_EQ(recordsWith(all, "<- _nss_skaldrin_core_r"), 160u);
            EXPECT_EQ(all.size(), 160 * perLookup);
        });
    }
}

}  // namespace
