#include "cache/binding_helpers.h"

#include <atomic>

namespace vexo {

namespace {

std::atomic<BindingHelpers*> registered{nullptr};

}  // namespace

BindingHelpers* setBindingHelpers(BindingHelpers* helpers) noexcept
{
    return registered.exchange(helpers, std::memory_order_acq_rel);
}

BindingHelpers* bindingHelpers() noexcept { return registered.load(std::memory_order_acquire); }

}  // namespace vexo
