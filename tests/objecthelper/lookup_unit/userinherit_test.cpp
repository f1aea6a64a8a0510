// What a user inherits through the zone levels.
#include <gtest/gtest.h>

#include "objecthelper/extattr.h"
#include "objecthelper/user_object_helper.h"
#include "objecthelper/zonehier.h"
#include "tests/objecthelper/user_unit/user_fixture.h"

namespace vexo::test {
namespace {

// The tests fill a target user from a source user with mergeInheritableAttrs and check which
// values win, what the returned completeness flag says, and what removeInheritableAttrs and
// listMissingAttrs make of the same attribute set. FULL holds the five attributes that are enough
// for a complete merge while the GECOS flag and the extended-attribute key are off. Both switches
// are process-wide, so a test that needs one sets it through a scoped guard that puts the old
// value back.
const Attrs FULL = {{"_UnixName", "alice"}, {"_HomeDirectory", "/home/alice"}, {"_LoginShell", "/bin/sh"},
                    {"_Gid", "100"},        {"_Uid", "1001"}};

class GecosFlag {
public:
    // exchange stores the new value and returns the previous one in a single step, so the
    // destructor can restore exactly what was there, even when an assertion leaves the test early.
    explicit GecosFlag(bool on) : m_old(ZoneHierarchy::instance().gecosInheritable.exchange(on)) {}
    ~GecosFlag() { ZoneHierarchy::instance().gecosInheritable = m_old; }
    GecosFlag(const GecosFlag&) = delete;
    GecosFlag& operator=(const GecosFlag&) = delete;

private:
    bool m_old;
};

UserObjectHelper& helper() { return UserObjectHelper::instance(); }

TEST(UserInherit, PresentAttributesAreKept)
{
    ADObject target = userWith(FULL);
    ADObject source = userWith({{"_Uid", "2002"}, {"_UnixName", "bob"}, {"_GECOS", "Bob"}});
    // The merge reports true because the target already has all five attributes; differing values
    // in the source do not count against it.
    EXPECT_TRUE(helper().mergeInheritableAttrs(target, source));
    EXPECT_EQ(valueOf(target, "_Uid"), "1001");
    EXPECT_EQ(valueOf(target, "_UnixName"), "alice");
    EXPECT_FALSE(target.attributeExists("_GECOS", false));
}

TEST(UserInherit, MissingAttributesAreTakenAndMissingOnBothReportsFalse)
{
    // Drops the last pair, which must stay _Uid in FULL for the merge below to have that one gap
    // to fill.
    Attrs withoutUid(FULL.begin(), FULL.end() - 1);
    ADObject target = userWith(withoutUid);
    ADObject source = userWith({{"_Uid", "1001"}});
    EXPECT_TRUE(helper().mergeInheritableAttrs(target, source));
    EXPECT_EQ(valueOf(target, "_Uid"), "1001");

    ADObject noGid = userWith({{"_UnixName", "alice"}});
    ADObject farther = userWith({{"_HomeDirectory", "/h"}, {"_LoginShell", "/bin/sh"}, {"_Uid", "7"}});
    // A false result does not undo the merge: _HomeDirectory and _Uid are still copied, and only
    // _Gid, absent on both sides, stays open.
    EXPECT_FALSE(helper().mergeInheritableAttrs(noGid, farther));
    EXPECT_EQ(valueOf(noGid, "_HomeDirectory"), "/h");
    EXPECT_EQ(valueOf(noGid, "_Uid"), "7");
    EXPECT_EQ(helper().listMissingAttrs(noGid), " _Gid");
}

TEST(UserInherit, AnEmptyValuedAttributeIsReplaced)
{
    ADObject target = userWith(FULL);
    // The attribute exists but holds no value, and the merge treats that like a missing one.
    target["_LoginShell"] = ADValues{};
    ADObject source = userWith({{"_LoginShell", "/bin/bash"}});
    EXPECT_TRUE(helper().mergeInheritableAttrs(target, source));
    EXPECT_EQ(valueOf(target, "_LoginShell"), "/bin/bash");
}

TEST(UserInherit, GecosOnlyWhileTheHierarchySaysSo)
{
    ADObject source = userWith({{"_GECOS", "Alice A"}});
    {
        GecosFlag on(true);
        ADObject target = userWith(FULL);
        EXPECT_TRUE(helper().mergeInheritableAttrs(target, source));
        EXPECT_EQ(valueOf(target, "_GECOS"), "Alice A");
        ADObject lacking = userWith(FULL);
        // With the flag on, _GECOS joins the required names. Neither side has it here, so the five
        // attributes of FULL no longer make the merge complete.
        EXPECT_FALSE(helper().mergeInheritableAttrs(lacking, lacking));
        helper().removeInheritableAttrs(target);
        EXPECT_FALSE(target.attributeExists("_GECOS", false));
    }
    // The guard of the inner block has already restored its value here, so the two settings do not
    // overlap.
    GecosFlag off(false);
    ADObject target = userWith(FULL);
    EXPECT_TRUE(helper().mergeInheritableAttrs(target, source));
    EXPECT_FALSE(target.attributeExists("_GECOS", false));
    // Set directly rather than merged, to show that removal spares _GECOS while the flag is off
    // but still drops _Uid.
    target["_GECOS"] = "kept";
    helper().removeInheritableAttrs(target);
    EXPECT_EQ(valueOf(target, "_GECOS"), "kept");
    EXPECT_FALSE(target.attributeExists("_Uid", false));
}

TEST(UserInherit, ExtendedAttributesOnlyWhileTheKeyReadsTrue)
{
    struct Row {
        const char* value;
        bool merged;
    };
    const Row rows[] = {{"Yes", true}, {"0", false}, {"enabled", false}, {nullptr, false}};
    for (const Row& row : rows) {
        ScopedKey key("aix.user.inherit.attrs", row.value ? row.value : "");
        ADObject target = userWith(FULL);
        ADObject source = userWith({{"_Tty", "ALL"}, {"_Hpux_u_exp", "5"}});
        const bool complete = helper().mergeInheritableAttrs(target, source);
        // A null char pointer must not be streamed into the failure message, so the absent row
        // gets a printable label.
        const char* label = row.value ? row.value : "(absent)";
        EXPECT_EQ(target.attributeExists("_Tty", true), row.merged) << label;
        EXPECT_EQ(target.attributeExists("_Hpux_u_exp", true), row.merged) << label;
        // All 115 must be present for a complete merge.
        EXPECT_EQ(complete, !row.merged) << label;
        // Removal follows the same key as the merge: _Maxage goes only in the row where extended
        // attributes are inherited.
        target["_Maxage"] = "9";
        helper().removeInheritableAttrs(target);
        EXPECT_EQ(target.attributeExists("_Maxage", true), !row.merged) << label;
    }
}

TEST(UserInherit, ExtendedMergeLogsEveryName)
{
    ScopedKey key("aix.user.inherit.attrs", "true");
    RecordCapture capture("base.objecthelper.user");
    ADObject target = userWith(FULL);
    // The source is empty, so the lines counted below are written for each name the merge goes
    // through, not for each value copied.
    ADObject source = userWith({});
    helper().mergeInheritableAttrs(target, source);
    EXPECT_EQ(RecordCapture::count("merged aix user extended attr "), 88u);
    EXPECT_EQ(RecordCapture::count("merged hpux user extended attr "), 27u);
    EXPECT_EQ(RecordCapture::count("merged aix user extended attr _System"), 1u);
}

TEST(UserInherit, ListMissingAttrs)
{
    ADObject object = userWith({{"_UnixName", "a"}, {"_LoginShell", "/bin/sh"}, {"_Gid", "1"}});
    // Every missing name is preceded by a space, so the result starts with one, and a complete
    // object gives an empty string.
    EXPECT_EQ(helper().listMissingAttrs(object), " _HomeDirectory _Uid");
    ADObject full = userWith(FULL);
    EXPECT_EQ(helper().listMissingAttrs(full), "");
}

TEST(UserInherit, TraceLineOncePerTakenNameBeforeTheCopy)
{
    GecosFlag on(true);
    RecordCapture capture("base.objecthelper.user", Logger::TRACE);
    ADObject target = userWith({{"_HomeDirectory", "/h"}, {"_LoginShell", "/bin/sh"}, {"_Gid", "1"}, {"_Uid", "2"}});
    // _Uid is already on the target and yields no line, while _depth supplies the 2 printed in the
    // expected lines.
    ADObject source = userWith({{"_UnixName", "alice"}, {"_GECOS", "Alice"}, {"_Uid", "9"}, {"_depth", "2"}});
    helper().mergeInheritableAttrs(target, source);
    const auto records = RecordCapture::take();
    std::vector<std::string> taking;
    for (const std::string& record : records) {
        // Cuts off whatever the logger puts before the message, so that only the text and its
        // order are compared.
        if (record.find("Taking ") != std::string::npos)
            taking.push_back(record.substr(record.find("Taking ")));
    }
    EXPECT_EQ(taking, (std::vector<std::string>{"Taking _UnixName (alice) from depth 2",
                                                "Taking _GECOS (Alice) from depth 2"}));
}

TEST(UserInherit, RemoveOnAnObjectWithoutThemLeavesItUnchanged)
{
    ADObject object = userWith({{"cn", "x"}});
    const std::size_t before = object.attributes().size();
    helper().removeInheritableAttrs(object);
    EXPECT_EQ(object.attributes().size(), before);
}

}  // namespace
}  // namespace vexo::test
