// The AIX group extended attributes, which the group helper and the zone
// schema's group tables share. A unit of its own: the schema needs the
// table without the group helper and its index files.
#include "objecthelper/extattr.h"

namespace vexo {

void buildAixGroupAttrTable(ExtAttrTable& table)
{
    table = ExtAttrTable();
    table.addString("aix.registry", "_Registry", false, true);
    table.addBool("aix.admin", "_Admin", "false", false);
    table.addString("aix.adms", "_Adms", "", true, false);
    table.addBool("aix.dce_export", "_Dce_export", false);
    table.addString("aix.efs_initialks_mode", "_Efs_ks_mode", false, false);
    table.addString("aix.efs_keystore_access", "_Efs_ks_access", false, false);
    table.addString("aix.efs_keystore_algo", "_Efs_ks_algo", false, false);
    table.addString("aix.projects", "_Projects", true, false);
}

// The table the group helper and the zone schema share: built by exactly
// one thread while the others wait, then only read.
const ExtAttrTable& aixGroupAttrTable()
{
    static const ExtAttrTable table = [] {
        ExtAttrTable built;
        buildAixGroupAttrTable(built);
        return built;
    }();
    return table;
}

}  // namespace vexo
