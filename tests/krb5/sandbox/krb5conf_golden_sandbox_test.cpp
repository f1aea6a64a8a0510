// The golden krb5.conf edits that read root's files (a custom krb5.conf as
// a "file:" list, the domain_realm mapping file): each case in a sandbox,
// on /etc/krb5.conf itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/krb5/golden/krb5conf_golden.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/sandbox.h"

namespace {

using namespace vexo::test::golden;

const char KRB5_CONF_PATH[] = "/etc/krb5.conf";
const char CUSTOM[] = "/etc/tolvenor/krb5.custom";
const char MAPPING_PATH[] = "/etc/tolvenor/domain_realm";

TEST(Krb5ConfGoldenSandbox, EveryCaseWritesItsExpectedFile)
{
    const std::vector<std::string> names = caseNames(true);
    ASSERT_GE(names.size(), 6u) << fixtureRoot();
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const Case c = loadCase(name);
        vexo::test::Sandbox sandbox;
        sandbox.seedDir("/etc/tolvenor");
        if (c.hasInput) {
            sandbox.seed(KRB5_CONF_PATH, c.input);
        }
        if (c.hasCustom) {
            sandbox.seed(CUSTOM, c.custom);
        }
        if (c.hasMapping) {
            sandbox.seed(MAPPING_PATH, c.mapping);
        }
        sandbox.run([&] {
            if (!c.hasInput) {
                ::unlink(KRB5_CONF_PATH);
            }
            if (!c.hasMapping) {
                ::unlink(MAPPING_PATH);
            }
            for (const char* backup : {"/etc/krb5.conf.1", "/etc/krb5.conf.2"}) {
                ::unlink(backup);
            }
            if (c.hasCustom) {
                vexo::Props().put("agentrix.krb5.conf.file.custom", std::string("file:") + CUSTOM);
            }
            vexo::test::RecordCapture capture("base.kerberos.krb5conf");
            runEdit(c, KRB5_CONF_PATH);
            checkOutcome(c, KRB5_CONF_PATH);
        });
    }
}

}  // namespace
