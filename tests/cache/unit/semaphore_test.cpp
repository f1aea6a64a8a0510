// The paged-search semaphore: units given back, by hand and by a destroyed
// self-healing binding that held one.
#include "binding/adhealingbind.h"
#include "cache/cache.h"

#include <gtest/gtest.h>

#include <memory>

namespace vexo {
namespace {

// The caching binding's way of handing a binding its unit.
class SlotHoldingBinding : public ADHealingBinding {
public:
    SlotHoldingBinding(std::shared_ptr<SearchSlot> slot)
        : ADHealingBinding("heal.test", "FILE:/nonexistent/heal.cache", nullptr, false, "dc1.heal.test", "")
    {
        setSearchSlot(std::move(slot));
    }
};

TEST(Semaphore, GiveBackAddsOneUnit)
{
    for (const int32_t start : {0, 1, 4, -1}) {
        Semaphore semaphore(start);
        semaphore.giveBack();
        EXPECT_EQ(semaphore.count, start + 1);
        semaphore.giveBack();
        EXPECT_EQ(semaphore.count, start + 2);
    }
}

TEST(Semaphore, DestroyedBindingGivesItsUnitBack)
{
    auto semaphore = std::make_shared<Semaphore>(0);
    {
        SlotHoldingBinding holder(semaphore);
        EXPECT_EQ(semaphore.use_count(), 2);
        EXPECT_EQ(semaphore->count, 0);
    }
    EXPECT_EQ(semaphore->count, 1);
    EXPECT_EQ(semaphore.use_count(), 1) << "the binding let go of it";
    {
        ADHealingBinding plain("heal.test", "FILE:/nonexistent/heal.cache", nullptr, false, "dc1.heal.test", "");
    }
    EXPECT_EQ(semaphore->count, 1) << "a binding without a slot gives nothing back";
}

}  // namespace
}  // namespace vexo
