// Directory objects and file checks for the cache's tests.
#pragma once

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "cache/vexocache.h"
#include "tests/cache/support/bdb_tools.h"
#include "tests/cache/support/drop_records.h"

namespace vexo::test {

// The reserved records' keys, in the order the file holds them.
inline const char* const DICTIONARY_KEY = "ffff0000ffff0000ffff0d1c7102a513";
inline const char* const VERSION_KEY = "ffff0000ffff0000ffff5e91a3f70b62";

inline std::vector<std::string> reservedKeys() { return {DICTIONARY_KEY, VERSION_KEY}; }

// A 32-digit GUID text whose bytes are all `byte`, but the last, which is n.
inline std::string guidHex(unsigned char byte, unsigned char n = 1)
{
    std::string hex;
    const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 15; ++i) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    hex += digits[n >> 4];
    hex += digits[n & 0x0F];
    return hex;
}

// A user-like object with a GUID, a DN and a few attributes.
inline ADObject makeObject(const std::string& guid, const std::string& cn, time_t acquired = std::time(nullptr))
{
    ADObject object("<GUID=" + guid + ">;CN=" + cn + ",CN=Users,DC=vexo,DC=test");
    object["sAMAccountName"] = cn;
    object["description"] = "object " + cn;
    object["objectClass"] = "user";
    object.setAcquired(acquired);
    return object;
}

// An object over a copy of an image's bytes (no owning cache).
inline ADObject objectOverBytes(const std::string& image)
{
    void* copy = std::malloc(image.empty() ? 1 : image.size());
    if (!image.empty())
        std::memcpy(copy, image.data(), image.size());
    return ADObject(image.size(), copy, true, nullptr);
}

// The image of an object, as the cache writes it.
inline std::string imageOf(ADObject object)
{
    const ADSerializer* image = object.getSerialized();
    return std::string(reinterpret_cast<const char*>(image->buffer()), image->size());
}

// The 16 key bytes of a GUID.
inline std::string keyOf(const Guid& guid) { return std::string(reinterpret_cast<const char*>(guid.data()), 16); }

// The image of a cache-version object carrying this checksum.
inline std::string versionImage(int checksum)
{
    ADObject version(CACHE_VERSION_GUID.toExtendedDN() + ";CN=Cache Version,DC=$");
    version["VEXO_DICTIONARY_CHECKSUM"] = checksum;
    return imageOf(version);
}

// The keys of a store file as Berkeley DB's dump lists them.
inline std::vector<std::string> fileKeys(const std::string& path) { return bdbDump(path).keys(); }

}  // namespace vexo::test
