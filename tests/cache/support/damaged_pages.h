// Cache files with one damaged page: a cache the cache itself wrote, then
// one of its pages (never the first, the library's metadata) overwritten by
// random bytes from a generator of a fixed seed, so that a seed names the
// same damaged file on every run.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "cache/dbstore.h"
#include "cache/vexocache.h"
#include "runtime/file_util.h"
#include "tests/cache/support/cache_objects.h"
#include "tests/cache/support/recording_helper.h"

namespace vexo::test {

// Seeds whose damaged page makes the bare library crash or loop for ever
// over the cache of writtenCache(path, 2000): 29 crashes a walk of every
// record; 619 makes the lookup of the version record after the first key
// loop for ever (the cache's own open meets a failing first key instead).
inline constexpr std::uint32_t DAMAGED_PAGE_SEEDS[] = {29, 619};

// Writes a current cache of count user objects (fixed GUIDs, names and
// times, about 700 bytes each) at path and returns the file's bytes.
inline std::string writtenCache(const std::string& path, int count)
{
    {
        DBStore store;
        RecordingHelper helper;
        VexoCache cache(&store);
        cache.setObjectHelper(&helper);
        cache.open(path, 2);
        for (int i = 0; i < count; ++i) {
            ADObject object = makeObject(guidHex(static_cast<unsigned char>(i / 256 + 1), static_cast<unsigned char>(i % 256)),
                                         "user" + std::to_string(i), 1700000000);
            object["info"] = std::string(600, static_cast<char>('a' + i % 26));
            cache.update(object);
        }
    }
    return readFileToString(path);
}

// The page size the library recorded in the file's metadata page.
inline std::uint32_t pageSizeOf(const std::string& image)
{
    std::uint32_t size = 0;
    if (image.size() >= 24)
        std::memcpy(&size, image.data() + 20, sizeof size);
    return size;
}

// The image with one page after the first replaced by the seed's bytes.
inline std::string withDamagedPage(std::string image, std::uint32_t seed)
{
    const std::uint32_t pageSize = pageSizeOf(image);
    const std::size_t pages = pageSize == 0 ? 0 : image.size() / pageSize;
    if (pages < 2)
        return image;
    std::mt19937 random(seed);
    const std::size_t page = 1 + random() % (pages - 1);
    for (std::size_t i = 0; i < pageSize; ++i)
        image[page * pageSize + i] = static_cast<char>(random() & 0xFF);
    return image;
}

inline void writeBytes(const std::string& path, const std::string& bytes) { writeStringToFile(path, bytes); }

}  // namespace vexo::test
