// The machine credential cache name that the AD binding's callers pass.
#include "tests/support/child.h"
#include "krb5/machine_ccache.h"
#include "runtime/properties.h"

#include <gtest/gtest.h>

namespace vexo {
namespace {

TEST(MachineCCacheName, DefaultAndConfigured)
{
    struct Row {
        const char* value;  // null: unset
        const char* expected;
    };
    for (const Row& row : {Row{nullptr, "FILE:/etc/krb5.ccache"}, Row{"", "FILE:/etc/krb5.ccache"},
                           Row{"/var/tolvenor/host.ccache", "FILE:/var/tolvenor/host.ccache"}}) {
        test::runInChild([&] {
            if (row.value != nullptr)
                Props().put("agentrix.krb5.ccache.file", row.value);
            EXPECT_EQ(getMachineCCacheName(), row.expected);
        });
    }
}

}  // namespace
}  // namespace vexo
