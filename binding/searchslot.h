// A unit of a limit that a binding holds for as long as it lives. The
// directory cache above this component bounds how many bindings of its own
// run paged searches at once: it hands each such binding one unit, which the
// binding gives back when it is destroyed. The cache implements it.
#pragma once

namespace vexo {

class SearchSlot {
public:
    virtual ~SearchSlot() = default;
    // Returns the unit and wakes whoever waits for one.
    virtual void giveBack() = 0;

protected:
    SearchSlot() = default;
    SearchSlot(const SearchSlot&) = delete;
    SearchSlot& operator=(const SearchSlot&) = delete;
};

}  // namespace vexo
