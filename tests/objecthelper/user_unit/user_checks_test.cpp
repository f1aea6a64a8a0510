// hasRequiredAttrs and censor of the user helper.
#include <string>
#include <vector>

#include "tests/objecthelper/user_unit/user_fixture.h"

namespace vexo::test {
namespace {

ADObject unixUser(const std::vector<const char*>& without)
{
    ADObject user = userWith({{"_UnixName", "alice"}, {"_HomeDirectory", "/home/alice"}, {"_LoginShell", "/bin/bash"},
                              {"_Gid", "10000"}, {"_Uid", "10001"}});
    for (const char* name : without)
        user.removeAttribute(name);
    return user;
}

TEST(UserHelperChecks, RequiredAttributes)
{
    UserObjectHelper& helper = UserObjectHelper::instance();
    ADObject computer = userWith({}, "Computer");
    EXPECT_TRUE(helper.hasRequiredAttrs(computer));
    ADObject all = unixUser({});
    EXPECT_TRUE(helper.hasRequiredAttrs(all));
    for (const char* missing : {"_UnixName", "_HomeDirectory", "_Gid", "_Uid"}) {
        SCOPED_TRACE(missing);
        ADObject user = unixUser({missing});
        user["_ZoneVisible"] = 1;
        user["_SysRights"] = 3;
        EXPECT_FALSE(helper.hasRequiredAttrs(user));
    }
    ADObject noShell = unixUser({"_LoginShell"});
    noShell["_ZoneVisible"] = 1;
    noShell["_SysRights"] = 3;
    EXPECT_FALSE(helper.hasRequiredAttrs(noShell));

    ScopedKey empty("nss.shell.nologin", "", "/bin/false");
    EXPECT_TRUE(helper.hasRequiredAttrs(noShell));
    ADObject invisible = unixUser({"_LoginShell"});
    invisible["_ZoneVisible"] = 0;
    invisible["_SysRights"] = 3;
    EXPECT_FALSE(helper.hasRequiredAttrs(invisible));
    ADObject unknown = unixUser({"_LoginShell"});
    unknown["_SysRights"] = 3;
    EXPECT_FALSE(helper.hasRequiredAttrs(unknown));
    ADObject noRights = unixUser({"_LoginShell"});
    noRights["_ZoneVisible"] = 1;
    EXPECT_FALSE(helper.hasRequiredAttrs(noRights));
}

const std::vector<const char*> CENSORED = {"_passwordHash", "_maxPwdAge", "_maxPwdAgeDisplay", "_minPwdAge",
                                           "_pwdChangeWarn", "pwdLastSet", "userAccountControl",
                                           "msDS-User-Account-Control-Computed", "_PwSync", "msSFU30Password",
                                           "unixUserPassword", "_AltPasswordHash", "altSecurityIdentities"};

std::vector<std::string> heldOf(ADObject& user)
{
    std::vector<std::string> held;
    for (const char* name : CENSORED) {
        if (user.attributeExists(name, true))
            held.emplace_back(name);
    }
    return held;
}

ADObject secretUser()
{
    ADObject user = userWith({{"_passwordSalt", "salt"}, {"_userSalt", "s"}, {"_userServiceTicket", "t"}});
    for (const char* name : CENSORED)
        user[name] = "x";
    return user;
}

TEST(UserHelperChecks, CensorWithDefaults)
{
    ADObject user = secretUser();
    UserObjectHelper::instance().censor(user);
    EXPECT_TRUE(heldOf(user).empty());
    EXPECT_EQ(valueOf(user, "_passwordSalt"), "salt");
    EXPECT_EQ(valueOf(user, "_userSalt"), "s");
    EXPECT_EQ(valueOf(user, "_userServiceTicket"), "t");
}

TEST(UserHelperChecks, CensorWithTheSettingsFlipped)
{
    ScopedKey info("nss.passwd.info.hide", "false", "true");
    ScopedKey hash("nss.passwd.hash", "true", "false");
    ScopedKey smartcard("smartcard.name.mapping", "true", "false");
    ADObject user = secretUser();
    UserObjectHelper::instance().censor(user);
    EXPECT_EQ(heldOf(user), (std::vector<std::string>{"_maxPwdAge", "_maxPwdAgeDisplay", "_minPwdAge",
                                                      "_pwdChangeWarn", "pwdLastSet", "_PwSync", "msSFU30Password",
                                                      "unixUserPassword", "_AltPasswordHash",
                                                      "altSecurityIdentities"}));
}

}  // namespace
}  // namespace vexo::test
