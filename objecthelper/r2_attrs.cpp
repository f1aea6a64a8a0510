// The attribute list of RFC 2307 zones' extension objects: one array for
// the process, whose address the list ids and the background paged searches
// know it by.
#include <mutex>

#include "cache/bgpagedsearch.h"
#include "objecthelper/extschema.h"

namespace vexo {

const char* const* getR2ExtensionObjectAttrs()
{
    static const char* const names[] = {"keywords",  "cn",         "objectCategory", "managedBy",
                                        "displayName", "uSNChanged", "uid",            "uidNumber",
                                        "gidNumber", "loginShell", "unixHomeDirectory", "gecos",
                                        "whenCreated", nullptr};
    static std::once_flag registered;
    std::call_once(registered, [] { registerStaticAttrList(names); });
    return names;
}

}  // namespace vexo
