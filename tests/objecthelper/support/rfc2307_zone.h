// The RFC 2307 schema at level 1 with the user list's Unix names, for the
// peer tests that read users through the helpers.
#pragma once

#include <memory>

#include "objecthelper/user_object_helper.h"
#include "tests/objecthelper/doubles/scripted_schema.h"

namespace vexo::test {

struct Rfc2307Zone {
    Rfc2307Zone()
    {
        schema->rfc2307();
        schema->userNames = {"uid", "uidNumber", "gidNumber", "loginShell", "unixHomeDirectory", "gecos"};
        UserObjectHelper::resetAttrLists();
    }
    std::shared_ptr<ScriptedSchema> schema = std::make_shared<ScriptedSchema>();
    ScopedSchemaLevel level{schema, ""};
};

}  // namespace vexo::test
