#include "objecthelper/objecthelper.h"

#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "runtime/string_util.h"

namespace vexo {

namespace {

std::size_t listLength(const char* const* attrs)
{
    std::size_t n = 0;
    while (attrs != nullptr && attrs[n] != nullptr)
        ++n;
    return n;
}

// Ids below this are the known lists'.
constexpr uint32_t FIRST_HASH_ID = 2;

}  // namespace

// Here, not with the cached helper that uses it: canonical names take it at
// start-up, and programs that open no index must not load Berkeley DB.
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

const char** allAttrListPlus(const char* const* attrs)
{
    const char* const* all = allAttrList();
    const std::size_t base = listLength(all);
    const std::size_t extra = listLength(attrs);
    auto* out = static_cast<const char**>(std::calloc(base + extra + 1, sizeof(const char*)));
    if (out == nullptr)
        throw std::bad_alloc();
    for (std::size_t i = 0; i < base; ++i)
        out[i] = all[i];
    for (std::size_t i = 0; i < extra; ++i)
        out[base + i] = attrs[i];
    return out;
}

uint32_t attrListId(const char* const* attrs)
{
    if (attrs == nullptr)
        return 0;
    if (attrs == allAttrList())
        return 1;
    std::string names;
    for (std::size_t i = 0; attrs[i] != nullptr; ++i) {
        names += toLower(attrs[i]);
        names += '\0';
    }
    const auto hash = static_cast<uint32_t>(std::hash<std::string>{}(names));
    return hash < FIRST_HASH_ID ? hash + FIRST_HASH_ID : hash;
}

const char* const* attrListForCategory(const std::string&) { return allAttrList(); }

}  // namespace vexo
