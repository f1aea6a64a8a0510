// The golden krb5.conf edits that need no root (see
// tests/krb5/golden/krb5conf_golden.h): each case in a process of its own,
// on a file in the test's directory.
#include <gtest/gtest.h>

#include <fstream>

#include "runtime/properties.h"
#include "tests/krb5/golden/krb5conf_golden.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/unit/temp_dir.h"
#include "tests/support/child.h"

namespace {

using namespace vexo::test::golden;

TEST(Krb5ConfGolden, EveryCaseWritesItsExpectedFile)
{
    const std::vector<std::string> names = caseNames(false);
    ASSERT_GE(names.size(), 20u) << fixtureRoot();
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        vexo::test::runInChild([&] {
            vexo::test::ScratchDir dir;
            const Case c = loadCase(name);
            const std::string path = dir.path() + "/krb5.conf";
            if (c.hasInput) {
                std::ofstream(path, std::ios::binary) << c.input;
            }
            // Never the machine's own mapping file.
            vexo::Props().put("gp.mappers.domain_realm.file", dir.path() + "/no-mapping");
            vexo::test::RecordCapture capture("base.kerberos.krb5conf");
            runEdit(c, path);
            checkOutcome(c, path);
        });
    }
}

}  // namespace
