// The salt look-up of a password request: the configured order, the
// calculated salt (a calculation the test installs, one that raises, none),
// a buffer that already holds a salt, and the KDC unreachable or answering
// with a salt, with none, or with an error.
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
#include "tests/krb5/unit/scripted_kdc.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"

namespace vexo::test {
namespace {

std::string saltCalculated(const std::string& name) { return "CALC:" + name; }
std::string saltRaising(const std::string& name)
{
    throw BaseException(__FILE__, __LINE__, "Calculate Salt: Security Principal not found: " + name, 1008);
}

// One salt look-up of vx@VEXOLAB.TEST under the Kerberos configuration in
// place: force setting (null: unset), calculation, the buffer's salt before
// (empty: none) and after, the result and a DEBUG line of "base.aduser"
// (null: none checked). A salt left in the buffer is zero-terminated.
void checkGetSalt(const char* force, SaltByNameCalculation calculation, const char* before, const char* after,
                  bool forced, const char* line)
{
    if (force != nullptr)
        Props().put("agentrix.force.salt.lookup", force);
    setSaltByNameCalculation(calculation);
    KerberosContext context;
    krb5_principal principal = nullptr;
    ASSERT_EQ(krb5_parse_name(context.get(), "vx@VEXOLAB.TEST", &principal), 0);
    KerberosData salt;
    if (*before != '\0') {
        const std::string held(before);
        salt.data.data = static_cast<char*>(malloc(held.size() + 1));
        memcpy(salt.data.data, held.c_str(), held.size() + 1);
        salt.data.length = static_cast<unsigned int>(held.size());
    }
    RecordCapture capture("base.aduser");
    EXPECT_EQ(getSalt(context.get(), principal, salt), forced);
    EXPECT_EQ(std::string(salt.data.data != nullptr ? salt.data.data : "", salt.data.length), after);
    if (salt.data.length > 0) {
        EXPECT_EQ(salt.data.data[salt.data.length], '\0');
    }
    if (line != nullptr) {
        EXPECT_EQ(RecordCapture::count(line), 1u) << line;
    }
    krb5_free_principal(context.get(), principal);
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
            checkGetSalt(row.force, row.calculation, row.before, row.after, row.forced, row.line);
        });
    }
}

struct KdcSaltRow {
    const char* what;
    KdcAnswer answer;
    const char* force;
    SaltByNameCalculation calculation;
    const char* before;
    const char* after;
    bool forced;
    int requests;  // AS requests the KDC saw
    const char* line;  // a DEBUG line of "base.aduser"; null: none checked
};

TEST(GetSaltWithKdc, AnswerForceAndBuffer)
{
    const KdcAnswer salted{25, true, "VEXOLAB.TESTvx"};
    const KdcAnswer unsalted{25, true, ""};  // an entry naming the empty salt
    const KdcAnswer unknown{6, false, nullptr};  // KDC_ERR_C_PRINCIPAL_UNKNOWN
    const char* const emptyLine = "User vx@VEXOLAB.TEST salt is empty, this is possible for a MIT KDC map user.";
    const char* const failedLine = "Cannot get salt from KDC for vx@VEXOLAB.TEST. Calculating it...";
    const KdcSaltRow rows[] = {
        {"salt, forced, empty", salted, "yes", saltCalculated, "", "VEXOLAB.TESTvx", true, 1, nullptr},
        {"salt, forced, held: the KDC's", salted, "yes", saltCalculated, "HELD", "VEXOLAB.TESTvx", true, 1, nullptr},
        {"salt, maybe, empty", salted, "maybe", saltCalculated, "", "VEXOLAB.TESTvx", true, 1, nullptr},
        {"salt, maybe, held", salted, "maybe", saltCalculated, "HELD", "VEXOLAB.TESTvx", true, 1, nullptr},
        {"salt, not forced, empty: calculated", salted, "no", saltCalculated, "", "CALC:vx@VEXOLAB.TEST", false, 0,
         nullptr},
        {"salt, not forced, held: kept", salted, "no", saltCalculated, "HELD", "HELD", false, 0, nullptr},
        {"salt, not forced, calculation fails: the KDC's", salted, "no", saltRaising, "", "VEXOLAB.TESTvx", false, 1,
         "Cannot calculate salt for vx@VEXOLAB.TEST - asking the KDC..."},
        {"empty salt, forced, empty", unsalted, "yes", saltCalculated, "", "", true, 1, emptyLine},
        {"empty salt, forced, held", unsalted, "yes", saltCalculated, "HELD", "", true, 1, emptyLine},
        {"empty salt, maybe, empty", unsalted, "maybe", saltCalculated, "", "", true, 1, emptyLine},
        {"empty salt, maybe, held", unsalted, "maybe", saltCalculated, "HELD", "", true, 1, emptyLine},
        {"empty salt, not forced, empty: calculated", unsalted, "no", saltCalculated, "", "CALC:vx@VEXOLAB.TEST",
         false, 0, nullptr},
        {"empty salt, not forced, held: kept", unsalted, "no", saltCalculated, "HELD", "HELD", false, 0, nullptr},
        {"failure, forced, empty: calculated", unknown, "yes", saltCalculated, "", "CALC:vx@VEXOLAB.TEST", true, 1,
         failedLine},
        {"failure, forced, held: kept", unknown, "yes", saltCalculated, "HELD", "HELD", true, 1, failedLine},
        {"failure, maybe, empty: calculated", unknown, "maybe", saltCalculated, "", "CALC:vx@VEXOLAB.TEST", true, 1,
         failedLine},
        {"failure, maybe, held: kept", unknown, "maybe", saltCalculated, "HELD", "HELD", true, 1, failedLine},
        {"failure, not forced, empty: calculated", unknown, "no", saltCalculated, "", "CALC:vx@VEXOLAB.TEST", false,
         0, nullptr},
        {"failure, not forced, held: kept", unknown, "no", saltCalculated, "HELD", "HELD", false, 0, nullptr},
    };
    for (const KdcSaltRow& row : rows) {
        SCOPED_TRACE(row.what);
        runInChild([&] {
            ScriptedKdc kdc("VEXOLAB.TEST", row.answer);
            ASSERT_NE(kdc.port(), 0);
            Krb5Conf conf(kdc.conf("VEXOLAB.TEST"));
            checkGetSalt(row.force, row.calculation, row.before, row.after, row.forced, row.line);
            EXPECT_EQ(kdc.requests(), row.requests);
        });
    }
}

}  // namespace
}  // namespace vexo::test
