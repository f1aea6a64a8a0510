// A zone account's extended attributes copied from its zone object into
// the record: list attributes joined, plain ones taken first, nothing kept
// from an earlier call.
#include <gtest/gtest.h>

#include "localacct/handler.h"
#include "tests/localacct/unit/handler_files.h"
#include "tests/runtime/record_capture.h"

namespace vexo::test {
namespace {

TEST(LocalAccountExtAttrs, CopiedFromTheZoneObject)
{
    AccountFiles files;
    LocalAccountHandler handler(files.paths);
    LocalAccountHandler::LocalUser user;
    user.name = "zed";
    ADObject zone;
    zone["_Auth1"] = ADValues{"SYSTEM", "NONE"};
    zone["_Registry"] = ADValues{"files", "LDAP"};
    zone["_Uid"] = "2000";
    RecordCapture capture("base.lah", Logger::TRACE);
    handler.setupExtendedAttrsEx(user, zone);
    const std::map<std::string, std::string> expected{{"_Auth1", "SYSTEM,NONE"}, {"_Registry", "files"}};
    EXPECT_EQ(user.extAttrs, expected) << "list values joined without blanks; a plain one takes the first";
    EXPECT_EQ(capture.count("Loading extended attributes for user zed"), 1U);
    EXPECT_EQ(capture.count("Loading extended user attribute: vexoName _Auth1 value SYSTEM,NONE"), 1U);
    EXPECT_EQ(capture.count("Loading extended user attributes: vexoName _Hpux_u_tod does not exist"), 1U);

    ADObject later;
    later["_Hpux_u_tod"] = "Any";
    handler.setupExtendedAttrsEx(user, later);
    EXPECT_EQ(user.extAttrs, (std::map<std::string, std::string>{{"_Hpux_u_tod", "Any"}}))
        << "nothing of the first call stays";

    LocalAccountHandler::LocalGroup group;
    group.name = "staff";
    ADObject groupZone;
    groupZone["_Registry"] = "files";
    groupZone["_Auth1"] = "SYSTEM";
    handler.setupExtendedAttrsEx(group, groupZone);
    EXPECT_EQ(group.extAttrs, (std::map<std::string, std::string>{{"_Registry", "files"}})) << "the group table only";
    EXPECT_EQ(capture.count("Loading extended attributes for group staff"), 1U);

    handler.clearExtendedAttrs(group);
    EXPECT_TRUE(group.extAttrs.empty());
}

}  // namespace
}  // namespace vexo::test
