#include "objecthelper/objecthelper.h"

namespace vexo {

const char* const* minimalAttrList()
{
    static const char* const names[] = {"1.1", "objectCategory", nullptr};
    return names;
}

const char* const* allAttrList()
{
    // A fixed short list until the object categories register their own.
    static const char* const names[] = {"objectCategory", "objectClass", "name", "cn", "distinguishedName",
                                        "objectGUID", "objectSid", "uSNChanged", nullptr};
    return names;
}

}  // namespace vexo
