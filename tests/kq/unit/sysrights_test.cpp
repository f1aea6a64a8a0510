// The system-rights word: merge, audit levels and single bits.
#include <gtest/gtest.h>

#include "kq/sysrights.h"

namespace vexo {
namespace {

TEST(SysRights, MergeKeepsAuditNotRequestedOnlyWhenBothHaveIt)
{
    const std::tuple<int, int, int> cases[] = {
        {0x17, 0x09, 0x0f}, {0x37, 0x09, 0x2f}, {0x13, 0x10, 0x13}, {0x10, 0x10, 0x10},
        {0x10, 0x47, 0x47}, {0x200, 0x01, 0x201}, {0x0, 0x0, 0x0},
    };
    for (const auto& [a, b, merged] : cases) {
        EXPECT_EQ(sam::combineSysRights(a, b), merged) << std::hex << a << " " << b;
        EXPECT_EQ(sam::combineSysRights(b, a), merged) << std::hex << b << " " << a;
    }
}

TEST(SysRights, AuditLevelsAndTheirTexts)
{
    const std::pair<uint32_t, int> levels[] = {{0x30, 2}, {0x20, 2}, {0x10, 1}, {0x0f, 0}, {0x0, 0}};
    for (const auto& [rights, level] : levels)
        EXPECT_EQ(sam::auditLevelFromSysRights(rights), level) << std::hex << rights;
    const std::pair<int, const char*> texts[] = {
        {0, "AuditIfPossible"}, {1, "AuditNotRequested"}, {2, "AuditRequired"}, {3, "Unknown"}, {-1, "Unknown"}};
    for (const auto& [level, text] : texts)
        EXPECT_EQ(sam::auditLevelText(level), text) << level;
}

TEST(SysRights, SingleBits)
{
    EXPECT_TRUE(sam::isAlwaysPermitLogin(0x47));
    EXPECT_FALSE(sam::isAlwaysPermitLogin(0x07));
    EXPECT_TRUE(sam::isMfaRequired(0x203));
    EXPECT_FALSE(sam::isMfaRequired(0x103));
}

}  // namespace
}  // namespace vexo
