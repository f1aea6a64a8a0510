// fuzz-depends: vexo_binding
// Arbitrary bytes as a DNS answer through the SRV list builder: the records
// it keeps, their order (a fixed stream) and the item list.
#include "binding/ldapext/urlresolve.h"

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    std::vector<lx::detail::SrvTarget> records;
    if (lx::detail::srv_answer_records(data, static_cast<int>(size), &records) != 0)
        return 0;
    std::minstd_rand random(1);
    lx::detail::srv_order(records, random);
    (void)lx::detail::srv_item_list(records);
    return 0;
}
