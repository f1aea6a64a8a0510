// Which auth lines end the stack, and which actions of a control are jumps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostconfig/pam_stack.h"

namespace {

struct EndCase {
    const char* line;
    bool ends;
};

const EndCase kEndCases[] = {
    {"auth requisite pam_deny.so", true},
    {"auth\trequired\t\t\tpam_deny.so", true},
    {"-auth REQUISITE /lib/security/pam_deny.so", true},
    {"auth [default=die] pam_faillock.so authfail", true},
    {"auth [default=bad] pam_exec.so /bin/false", true},
    {"auth [auth_err=die default=ignore] pam_deny.so", true},
    {"auth [default=die success=ok] pam_securetty.so", false},
    {"auth [success=1 default=ignore] pam_unix.so nullok", false},
    {"auth optional pam_deny.so", false},
    {"auth sufficient pam_deny.so", false},
    {"auth requisite pam_nologin.so", false},
    {"account requisite pam_deny.so", false},
    {"# auth requisite pam_deny.so", false},
};

TEST(PamStack, LinesThatEndTheAuthStack)
{
    for (const EndCase& c : kEndCases)
        EXPECT_EQ(vexo::confedit::endsAuthStack(c.line), c.ends) << c.line;
}

TEST(PamStack, JumpsAreTheNumericActions)
{
    const std::string line = "auth [success=2 new_authtok_reqd=done default=01 ignore=ignore] pam_x.so a=3";
    const std::vector<vexo::confedit::PamJump> jumps = vexo::confedit::pamJumps(line);
    ASSERT_EQ(jumps.size(), 2u);
    EXPECT_EQ(jumps[0].value, 2);
    EXPECT_EQ(jumps[1].value, 1);
    EXPECT_EQ(vexo::confedit::withJumpValue(line, jumps[1], 3),
              "auth [success=2 new_authtok_reqd=done default=03 ignore=ignore] pam_x.so a=3");
    EXPECT_TRUE(vexo::confedit::pamJumps("auth required pam_x.so success=2").empty());
}

TEST(PamStack, IncludeLinesAreNotModules)
{
    EXPECT_TRUE(vexo::confedit::isPamIncludeLine("@include common-auth", "auth"));
    EXPECT_TRUE(vexo::confedit::isPamIncludeLine("auth substack system-auth", "auth"));
    EXPECT_FALSE(vexo::confedit::isPamIncludeLine("account include system-auth", "auth"));
    EXPECT_FALSE(vexo::confedit::isPamModuleLine("auth include system-auth", "auth"));
    EXPECT_TRUE(vexo::confedit::isPamModuleLine("-auth optional pam_gnome_keyring.so", "auth"));
}

}  // namespace
