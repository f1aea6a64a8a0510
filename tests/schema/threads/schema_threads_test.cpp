// Standard-zone schemas built by many threads at once: the process-wide
// lists and tables behind them are built once, and every schema gets the
// same tables.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "objecthelper/extattr.h"
#include "schema/kivschema.h"
#include "tests/objecthelper/support/on_threads.h"
#include "tests/schema/support/table_text.h"
#include "tests/support/build_paths.h"

namespace vexo::test {
namespace {

TEST(SchemaThreads, EightSchemasAtOnceShareWhatIsBuiltOnce)
{
    constexpr int THREADS = 8;
    std::vector<std::unique_ptr<ExtSchema>> schemas(THREADS);
    std::vector<const char* const*> lists(THREADS);
    std::vector<const ExtAttrTable*> aix(THREADS);
    std::vector<const ExtAttrTable*> hpux(THREADS);
    // Threads of the runtime: the process's locks are real only while such
    // threads live.
    onThreads(THREADS, [&](int i) {
        schemas[i] = createSchema("Dynamic_Schema_2_0:6", "CN=z,DC=vexo,DC=test", 1);
        lists[i] = getExtensionObjectAttrs();
        aix[i] = &aixUserAttrTable();
        hpux[i] = &hpuxUserAttrTable();
    });
    std::ifstream in(sourcePath("tests/schema/golden/kiv-v6.txt"));
    std::stringstream golden;
    golden << in.rdbuf();
    const std::string expected = withoutComments(golden.str());
    for (int i = 0; i < THREADS; ++i) {
        auto* schema = dynamic_cast<KIVSchema*>(schemas[i].get());
        ASSERT_NE(schema, nullptr);
        EXPECT_EQ(tableText(*schema), expected) << i;
        EXPECT_EQ(schema->getAttrsForCategory("Person"), lists[0]) << i;
    }
    EXPECT_EQ(std::set<const char* const*>(lists.begin(), lists.end()).size(), 1U);
    EXPECT_EQ(std::set<const ExtAttrTable*>(aix.begin(), aix.end()).size(), 1U);
    EXPECT_EQ(std::set<const ExtAttrTable*>(hpux.begin(), hpux.end()).size(), 1U);
}

}  // namespace
}  // namespace vexo::test
