#include "objecthelper/schema_hooks.h"

namespace vexo {

SchemaHelperHooks& schemaHelperHooks()
{
    static SchemaHelperHooks hooks;
    return hooks;
}

}  // namespace vexo
