// --recursive against the configuration file: only the first test warns,
// and the key reads "true" afterwards.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "hostprobe/check_options.h"
#include "hostprobe/test_result.h"
#include "tests/support/sandbox.h"
#include "runtime/properties.h"

namespace {

using vexo::test::Sandbox;

// One configuration file and the warning count it must lead to, which is at most 1 although two
// tests run.
struct Row {
    const char* config;  // file content; nullptr for no file
    int warnings;        // after two tests
};

TEST(RecursiveOption, WarnsOnceUnlessConfigured) {
    // A missing file and "no" both leave the option in conflict and give one warning; "TRUE",
    // "yes" and "1" each count as already set and give none.
    for (const Row& row : {Row{nullptr, 1}, Row{"agentrix.dns.cachingserver: no\n", 1},
                           Row{"agentrix.dns.cachingserver: TRUE\n", 0}, Row{"agentrix.dns.cachingserver: yes\n", 0},
                           Row{"agentrix.dns.cachingserver: 1\n", 0}}) {
        Sandbox sb;
        if (row.config != nullptr) {
            sb.seed("/etc/tolvenor/tolvenor.conf", row.config);
        }
        sb.run([&] {
            // A null config seeds nothing, so a file already at this path has to go, or the row
            // would test that file's content.
            if (row.config == nullptr) {
                ::unlink("/etc/tolvenor/tolvenor.conf");
            }
            vexo::CheckOptions options;
            options.recursive = true;
            options.deferOutput = true;
            // The global points at a local of this body, so it is set back to null below, before
            // `options` goes out of scope.
            vexo::settings = &options;
            std::vector<vexo::TestStatus> statuses;
            std::vector<std::size_t> comments;
            for (int i = 0; i < 2; ++i) {
                // Each Test lives for one pass of the loop, so its status is copied out right
                // after construction; the warning has to be there by then.
                vexo::Test test("DNSPROBE", "Probe");
                statuses.push_back(test.status);
                comments.push_back(test.comments.size());
            }
            EXPECT_EQ(options.warnings, row.warnings);
            EXPECT_EQ(statuses[1], vexo::Pass);
            if (row.warnings == 1) {
                EXPECT_EQ(statuses[0], vexo::Warning);
                ASSERT_EQ(vexo::keptResults.front().comments.size(), 3u);
                EXPECT_EQ(vexo::keptResults.front().comments[0],
                          "Option \"--recursive\" is specified, which conflicts with");
                EXPECT_EQ(vexo::keptResults.front().comments[1], "the configuration agentrix.dns.cachingserver");
                EXPECT_EQ(vexo::keptResults.front().comments[2],
                          "in tolvenor.conf. This option will override the configuration.");
                // The file lacks the key or says "no" in these rows, so "true" comes from the
                // option; a missing key would show as the empty default.
                EXPECT_EQ(vexo::Props().get("agentrix.dns.cachingserver", ""), "true");
            }
            vexo::keptResults.clear();
            vexo::settings = nullptr;
        });
    }
}

}  // namespace
