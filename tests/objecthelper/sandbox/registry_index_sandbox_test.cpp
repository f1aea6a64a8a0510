// The domain helper's "dcdn" and the extension helper's "extmgr" index files
// in a private /var, read back by db5.3_dump.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/extobjecthelper.h"
#include "runtime/string_util.h"
#include "tests/runtime/record_capture.h"
#include "tests/objecthelper/support/index_files.h"
#include "wire/guid.h"
#include "wire/sid.h"

namespace vexo::test {
namespace {

TEST(RegistryIndexSandbox, DomainHelperKeysInDcdn)
{
    tolvenor().run([] {
        ADObject object("CN=Zones,OU=Vexo,DC=vexo,DC=test");
        object.setGuid(G1);
        object.setSID("S-1-5-21-1111-2222-3333-1200");
        ADObjectHelper::instance().index(object);
        EXPECT_EQ(keysOf("/var/tolvenor/dcdn.idx"),
                  (std::vector<std::string>{toLower(SID("S-1-5-21-1111-2222-3333-1200").toDN()),
                                            "cn=zones,ou=vexo,dc=vexo,dc=test"}));
        EXPECT_EQ(ADObjectHelper::instance().indexOf("CN=ZONES,OU=VEXO,DC=VEXO,DC=TEST"), G1);
    });
}

TEST(RegistryIndexSandbox, ExtensionKeysInExtmgr)
{
    tolvenor().run([] {
        ExtensionObjectHelper& extensions = ExtensionObjectHelper::instance();
        ADObject first("CN=ext1,CN=Computers,CN=vx-zone7,CN=Zones,DC=vexo,DC=test");
        first.setGuid(G1);
        first["_zoneDepth"] = 0;
        first["_ExtensionsApplied"] = 3;
        first["_ManagedBy"] = "T";
        extensions.index(first);
        ADObject second("CN=ext2,CN=Computers,CN=vx-zone7,CN=Zones,DC=vexo,DC=test");
        second.setGuid(G2);
        second["_zoneDepth"] = 2;
        second["_ExtensionsApplied"] = 1;
        second["_ManagedBy"] = "U";
        extensions.index(second);
        // The carried depth is used once and removed.
        EXPECT_FALSE(first.attributeExists("_zoneDepth", false));
        EXPECT_FALSE(second.attributeExists("_zoneDepth", false));
        EXPECT_EQ(keysOf("/var/tolvenor/extmgr.idx"), (std::vector<std::string>{"0:3:T", "2:1:U"}));
        // Without a type the middle position is 0.
        ADObject untyped("CN=ext3,CN=Computers,CN=vx-zone7,CN=Zones,DC=vexo,DC=test");
        untyped.setGuid(G3);
        untyped["_zoneDepth"] = 0;
        untyped["_ManagedBy"] = "T";
        extensions.index(untyped);
        EXPECT_EQ(keysOf("/var/tolvenor/extmgr.idx"), (std::vector<std::string>{"0:0:T", "0:3:T", "2:1:U"}));
    });
}

// The target's SID form is asked first, then its DN; the result line shows
// the key that answered.
TEST(RegistryIndexSandbox, ExtensionIndexOfSidThenDN)
{
    tolvenor().run([] {
        ExtensionObjectHelper& extensions = ExtensionObjectHelper::instance();
        const std::string targetDN = "CN=vx-comp1,OU=vexo,DC=vexo,DC=test";
        const std::string sidForm = SID("S-1-5-21-1111-2222-3333-1300").toDN();
        ADObject target(targetDN);
        target.setSID("S-1-5-21-1111-2222-3333-1300");
        target["_ExtensionsFilter"] = 3;
        struct Case {
            const char* what;
            std::string managedBy;
            Guid guid;
            std::string answeredBy;
        };
        const Case cases[] = {
            {"DN indexed", targetDN, G1, "0:3:" + targetDN},
            {"SID indexed too", sidForm, G2, "0:3:" + sidForm},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            ADObject extension("CN=ext,CN=Computers,CN=vx-zone7,CN=Zones,DC=vexo,DC=test");
            extension.setGuid(c.guid);
            extension["_zoneDepth"] = 0;
            extension["_ExtensionsApplied"] = 3;
            extension["_ManagedBy"] = c.managedBy;
            extensions.index(extension);
            RecordCapture capture("base.objecthelper.ext", Logger::TRACE);
            EXPECT_EQ(extensions.indexOf(target, 0), c.guid);
            EXPECT_EQ(RecordCapture::count("ExtObjHelper indexOf 1: 0:3:" + sidForm), 1U);
            EXPECT_EQ(RecordCapture::count("ExtObjHelper indexOf:" + c.answeredBy + " returns guid:" +
                                           guidToHex(c.guid.bytes())),
                      1U);
        }
    });
}

}  // namespace
}  // namespace vexo::test
