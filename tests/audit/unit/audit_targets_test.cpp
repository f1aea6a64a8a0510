/*
 * Checks how the audit targets of a product and category are derived from the properties and,
 * where none are set, from a default that depends on whether the audit library can be loaded. The
 * result is a bit mask in which 2 stands for syslog and 1 for ploverd. The default is cached for
 * the whole process, so each case runs in its own child and sets its properties or places its
 * library before the first query. The last test follows a cached default through to the delivery
 * of an event.
 */
#include "audit/audit_trail_internal.h"
#include "audit/audit_trail_zq_libloader.h"
#include "tests/support/audit_test_env.h"
#include "tests/support/child.h"

#include "runtime/properties.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace vexo;
using vexo::test::AuditTestEnv;
using vexo::test::runInChild;

TEST(AuditTargets, DefaultFollowsTheLibrary)
{
    for (bool usable : {true, false}) {
        runInChild([&] {
            AuditTestEnv env;
            if (usable)
                env.placeLibrary();
            EXPECT_EQ(GetComponentAuditTrailTargets("Vorantis Suite", "PAM"), usable ? 3 : 2);
            EXPECT_EQ(readDefaultTargetsCache(), usable ? 3 : 2);
            // The message belongs to the default 3 only; without a library the default is 2 and
            // this line must be absent.
            EXPECT_EQ(env.logMatching("Set the default audit targets to syslog and ploverd: [3]").size(),
                      usable ? 1u : 0u);
        });
    }
}

TEST(AuditTargets, Keys)
{
    using Keys = std::vector<std::pair<std::string, std::string>>;
    // The expected values follow (global & ~overrides) | (component & overrides). With global 3,
    // component 2 and overrides 1, bit 1 is taken from the component and cleared, which leaves 2.
    // Without an overrides key the component's value has no effect.
    struct Row {
        // Key names match regardless of case. Values are read as a leading number: "  +3xyz" gives
        // 3, and "all", which has no digits, gives 0.
        Keys keys;
        // To form the key, every blank in the name becomes one underscore, so two blanks give two
        // underscores; a tab stays as it is.
        const char* category;
        int expected;
    } rows[] = {
        {{{"audittrail.targets", "1"}}, "Trusted Path", 1},
        {{{"audittrail.targets", "3"}, {"audittrail.Vorantis_Suite.Trusted_Path.targets", "2"}}, "Trusted Path", 3},
        {{{"audittrail.targets", "3"},
          {"audittrail.Vorantis_Suite.Trusted_Path.targets", "2"},
          {"audittrail.Vorantis_Suite.Trusted_Path.overrides", "1"}},
         "Trusted Path", 2},
        {{{"audittrail.targets", "3"},
          {"audittrail.Vorantis_Suite.Trusted_Path.targets", "-1"},
          {"audittrail.Vorantis_Suite.Trusted_Path.overrides", "3"}},
         "Trusted Path", 3},
        {{{"audittrail.targets", "3"},
          {"AuditTrail.Vorantis_Suite.Trusted_Path.TARGETS", "2"},
          {"AUDITTRAIL.vorantis_suite.trusted_path.Overrides", "1"}},
         "Trusted Path", 2},
        {{{"audittrail.targets", "3"},
          {"audittrail.Vorantis_Suite.Two__Blanks.targets", "1"},
          {"audittrail.Vorantis_Suite.Two__Blanks.overrides", "3"}},
         "Two  Blanks", 1},
        {{{"audittrail.targets", "3"},
          {"audittrail.Vorantis_Suite.Tab\tHere.targets", "0"},
          {"audittrail.Vorantis_Suite.Tab\tHere.overrides", "3"}},
         "Tab\tHere", 0},
        {{{"audittrail.targets", "  +3xyz"}}, "PAM", 3},
        {{{"audittrail.targets", "all"}}, "PAM", 0},
        {{{"audittrail.targets", "3"},
          {"audittrail.Vorantis_Suite.PAM.targets", "0"},
          {"audittrail.Vorantis_Suite.PAM.overrides", "2"}},
         "PAM", 1},
    };
    for (const Row& row : rows) {
        runInChild([&] {
            AuditTestEnv env;
            for (const auto& [key, value] : row.keys)
                Props().put(key, value);
            // Must come after all puts of the row, since the first query may fix the default. On
            // failure the row is identified by its last key.
            EXPECT_EQ(GetComponentAuditTrailTargets("Vorantis Suite", row.category), row.expected)
                << row.keys.back().first;
        });
    }
}

TEST(AuditTargets, MinusOneInherits)
{
    runInChild([] {
        AuditTestEnv env({{"audittrail.targets", "3"},
                          {"audittrail.Vorantis_Suite.Trusted_Path.targets", "-1"},
                          {"audittrail.Vorantis_Suite.Trusted_Path.overrides", "3"}});
        // The number alone cannot prove inheritance, because -1 has all bits set and plain masking
        // with overrides 3 would also give 3. The log lines checked next tell the two apart.
        EXPECT_EQ(GetComponentAuditTrailTargets("Vorantis Suite", "Trusted Path"), 3);
        EXPECT_EQ(env.logMatching("The targets setting of Vorantis Suite/Trusted Path is -1, don't known what value to "
                                  "override, so will inherit global targets setting")
                      .size(),
                  1u);
        EXPECT_EQ(env.logMatching("The final targets setting of Vorantis Suite/Trusted Path is 3.").size(), 1u);
    });
}

TEST(AuditTargets, NullOrEmptyNamesLoadNothing)
{
    runInChild([] {
        AuditTestEnv env;
        // A working library is placed so that an attempt to load it would show up in the recorded
        // calls.
        env.placeLibrary();
        EXPECT_EQ(GetComponentAuditTrailTargets(nullptr, "PAM"), 0);
        EXPECT_EQ(GetComponentAuditTrailTargets("", "PAM"), 0);
        EXPECT_EQ(GetComponentAuditTrailTargets("Vorantis Suite", nullptr), 0);
        EXPECT_EQ(GetComponentAuditTrailTargets("Vorantis Suite", ""), 0);
        // -1 means that no default has been determined yet, so the names were rejected before that
        // step.
        EXPECT_EQ(readDefaultTargetsCache(), -1);
        EXPECT_TRUE(env.callLines().empty());
    });
}

TEST(AuditTargets, CachedDefaultOutlivesALaterLibrary)
{
    runInChild([] {
        AuditTestEnv env;
        // The file holds 200 letters and no library, so loading fails and the default settles on
        // 2.
        env.placeFile(std::string(200, 'x'));
        EXPECT_EQ(GetComponentAuditTrailTargets("Vorantis Suite", "elevo"), 2);
        env.placeLibrary();
        // The loader does pick up the library placed later, so what follows tests the cached
        // default and not a failed load.
        EXPECT_TRUE(ATZqLibDynamicLoader::instance()->isReady());
        struct timeval when {};
        // Parameters are passed as pairs of type and value, and AUDIT_PARAM_END has to close the
        // list.
        EXPECT_EQ(SetAuditTrailEvent("Vorantis Suite", "elevo", 2, &when, "m", "alice", nullptr, nullptr, 1,
                                     AUDIT_PARAM_UTF8STRING, "T-1", AUDIT_PARAM_END),
                  0);
        EXPECT_EQ(env.records().size(), 1u);
        // With the cached mask 2 the event goes to syslog alone, even though the library is now
        // ready.
        EXPECT_TRUE(env.callsMatching("Send").empty());
        EXPECT_EQ(readDefaultTargetsCache(), 2);
    });
}
