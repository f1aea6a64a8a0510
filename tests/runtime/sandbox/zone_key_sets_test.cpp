#include <gtest/gtest.h>

#include <string>

#include "tests/support/sandbox.h"
#include "runtime/error_util.h"
#include "runtime/setting_snapshot.h"

using namespace vexo;
using vexo::test::Sandbox;

namespace {

struct ZoneCase {
    const char* host;
    const char* schema;
    const char* zonename;
    const char* zone;
    const char* message;  // nullptr: consistent
};

void seedIf(Sandbox& sb, const char* name, const char* value)
{
    if (value != nullptr) {
        sb.seed(std::string("/var/tolvenor/kset.") + name, std::string(value) + "\n");
    }
}

}  // namespace

TEST(CheckZoneKeySets, Messages)
{
    const ZoneCase cases[] = {
        {nullptr, "ZONE", "z", "g", "Cannot find key sets of host."},
        {"h", nullptr, "z", "g", "Cannot find key sets of zone schema."},
        {"h", "ZONE", nullptr, "g", "Cannot find key sets of zone name or zone guid."},
        {"h", "ZONE", "z", nullptr, "Cannot find key sets of zone name or zone guid."},
        {"h", "NULL_AUTO", nullptr, "0123", "Incorrect key sets of zone guid for auto zone."},
        {"h", "NULL_AUTO", nullptr, nullptr, "Incorrect key sets of zone guid for auto zone."},
        {"h", "NULL", nullptr, nullptr, nullptr},
        {"h", "NULL_AUTO", nullptr, AUTO_ZONE_GUID, nullptr},
        {"h", "ZONE", "z", "g", nullptr},
    };
    for (const ZoneCase& c : cases) {
        Sandbox sb;
        seedIf(sb, "host", c.host);
        seedIf(sb, "schema", c.schema);
        seedIf(sb, "zonename", c.zonename);
        seedIf(sb, "zone", c.zone);
        sb.run([&] {
            if (c.message == nullptr) {
                EXPECT_NO_THROW(checkZoneKeySets());
                return;
            }
            try {
                checkZoneKeySets();
                ADD_FAILURE() << "no exception for " << c.message;
            } catch (const IOException& e) {
                EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
                EXPECT_EQ(e.rc(), 1);
            }
        });
    }
}
