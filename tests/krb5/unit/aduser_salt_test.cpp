// The salt look-up of a password request while the KDC cannot be reached:
// the configured order, the calculated salt (a calculation the test
// installs, one that raises, none), and a buffer that already holds a salt.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "krb5/aduser.h"
#include "krb5/kerb_wrap.h"
#include "krb5/krb5ext/krb5ext.h"
#include "runtime/properties.h"
#include "runtime/ulkexcept.h"
#include "tests/krb5/unit/keytab_fixture.h"
#include "tests/krb5/unit/krb5_test_env.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"

namespace vexo::test {
namespace {

std::string saltCalculated(const std::string& name) { return "CALC:" + name; }
std::string saltRaising(const std::string& name)
{
    throw BaseException(__FILE__, __LINE__, "Calculate Salt: Security Principal not found: " + name, 1008);
}

struct SaltRow {
    const char* what;
    const char* force;  // null: unset
    SaltByNameCalculation calculation;
    const char* before;  // the buffer's salt; empty: none
    const char* after;
    bool forced;
    const char* line;  // a DEBUG line of "base.aduser"; null: none checked
};

TEST(GetSaltWithoutKdc, OrderAndBuffer)
{
    const SaltRow rows[] = {
        {"forced by default: calculated", nullptr, saltCalculated, "", "CALC:vx@VEXOLAB.TEST", true,
         "Cannot get salt from KDC for vx@VEXOLAB.TEST. Calculating it..."},
        {"any other word forces", "maybe", saltCalculated, "", "CALC:vx@VEXOLAB.TEST", true, nullptr},
        {"not forced: calculated", "no", saltCalculated, "", "CALC:vx@VEXOLAB.TEST", false, nullptr},
        {"forced, a salt held: kept", "yes", saltCalculated, "HELD", "HELD", true, nullptr},
        {"not forced, a salt held: kept", "false", saltCalculated, "HELD", "HELD", false, nullptr},
        {"forced, calculation fails", "true", saltRaising, "", "", true, "Cannot calculate salt for vx@VEXOLAB.TEST"},
        {"not forced, calculation fails: the KDC asked", "0", saltRaising, "", "", false,
         "Cannot calculate salt for vx@VEXOLAB.TEST - asking the KDC..."},
        {"no calculation (no agent): empty", nullptr, nullptr, "", "", true, nullptr},
    };
    for (const SaltRow& row : rows) {
        SCOPED_TRACE(row.what);
        runInChild([&] {
            Krb5Conf conf(CLOSED_KDC_CONF);
            if (row.force != nullptr)
                Props().put("agentrix.force.salt.lookup", row.force);
            setSaltByNameCalculation(row.calculation);
            KerberosContext context;
            krb5_principal principal = nullptr;
            ASSERT_EQ(krb5_parse_name(context.get(), "vx@VEXOLAB.TEST", &principal), 0);
            KerberosData salt;
            if (*row.before != '\0') {
                std::string held(row.before);
                salt.data.data = static_cast<char*>(malloc(held.size() + 1));
                memcpy(salt.data.data, held.c_str(), held.size() + 1);
                salt.data.length = static_cast<unsigned int>(held.size());
            }
            RecordCapture capture("base.aduser");
            EXPECT_EQ(getSalt(context.get(), principal, salt), row.forced);
            EXPECT_EQ(std::string(salt.data.data != nullptr ? salt.data.data : "", salt.data.length), row.after);
            if (salt.data.length > 0) {
                EXPECT_EQ(salt.data.data[salt.data.length], '\0');
            }
            if (row.line != nullptr) {
                EXPECT_EQ(RecordCapture::count(row.line), 1u) << row.line;
            }
            krb5_free_principal(context.get(), principal);
        });
    }
}

}  // namespace
}  // namespace vexo::test
