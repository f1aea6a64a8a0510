#include "runtime/utf8.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/error_util.h"

namespace vexo {

namespace {

unichar swapUnit(unichar u) { return static_cast<unichar>((u >> 8) | (u << 8)); }

// malloc that never answers 0 bytes with a null pointer.
void* allocate(size_t bytes) { return malloc(bytes == 0 ? 1 : bytes); }

}  // namespace

int utf8ToUnits(const unsigned char* bytes, size_t count, unichar** units, size_t* unitCount)
{
    // Every unit takes at least one byte, so count units always suffice.
    auto* out = static_cast<unichar*>(allocate(count * sizeof(unichar)));
    if (out == nullptr) {
        return -1;
    }
    size_t n = 0;
    size_t i = 0;
    while (i < count) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            out[n++] = lead;
            i += 1;
        } else if (lead >= 0xC0 && lead <= 0xDF) {
            if (i + 1 >= count) {
                break;
            }
            out[n++] = static_cast<unichar>(((lead & 0x1F) << 6) | (bytes[i + 1] & 0x3F));
            i += 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            if (i + 2 >= count) {
                // Drop the lead byte; what follows is read in lead position.
                i += 1;
                continue;
            }
            out[n++] = static_cast<unichar>(((lead & 0x0F) << 12) | ((bytes[i + 1] & 0x3F) << 6) |
                                            (bytes[i + 2] & 0x3F));
            i += 3;
        } else {
            i += 1;
        }
    }
    *units = out;
    *unitCount = n;
    return 0;
}

int unitsToUtf8(const unichar* units, size_t count, char** utf8, size_t* byteCount)
{
    auto* out = static_cast<unsigned char*>(allocate(count * 3 + 1));
    if (out == nullptr) {
        return -1;
    }
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) {
        const unichar u = units[i];
        if (u < 0x80) {
            out[n++] = static_cast<unsigned char>(u);
        } else if (u < 0x800) {
            out[n++] = static_cast<unsigned char>(0xC0 | (u >> 6));
            out[n++] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        } else {
            out[n++] = static_cast<unsigned char>(0xE0 | (u >> 12));
            out[n++] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
            out[n++] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        }
    }
    out[n] = 0;
    *utf8 = reinterpret_cast<char*>(out);
    *byteCount = n;
    return 0;
}

int utf8ToUcs2(const unsigned char* bytes, size_t count, unichar** units, size_t* unitCount, int bigEndian)
{
    if (utf8ToUnits(bytes, count, units, unitCount) != 0) {
        return -1;
    }
    if (bigEndian == 1) {
        for (size_t i = 0; i < *unitCount; ++i) {
            (*units)[i] = swapUnit((*units)[i]);
        }
    }
    return 0;
}

int ucs2ToUtf8(const unichar* units, size_t count, char** utf8, size_t* byteCount, int bigEndian)
{
    if (bigEndian != 1) {
        return unitsToUtf8(units, count, utf8, byteCount);
    }
    auto* swapped = static_cast<unichar*>(allocate(count * sizeof(unichar)));
    if (swapped == nullptr) {
        return -1;
    }
    for (size_t i = 0; i < count; ++i) {
        swapped[i] = swapUnit(units[i]);
    }
    const int rc = unitsToUtf8(swapped, count, utf8, byteCount);
    free(swapped);
    return rc;
}

int ucs2BytesToUtf8(const void* bytes, size_t count, char** utf8, size_t* byteCount, int bigEndian)
{
    const size_t unitCount = (count + 1) / 2;
    auto* units = static_cast<unichar*>(calloc(unitCount == 0 ? 1 : unitCount, sizeof(unichar)));
    if (units == nullptr) {
        const int err = errno;
        throw AllocationFailedException(__FILE__, __LINE__,
                                        std::string("calloc(len, sizeof(unichar)): ") + strerror(err), 12);
    }
    if (count > 0) {
        memcpy(units, bytes, count);
    }
    const int rc = ucs2ToUtf8(units, unitCount, utf8, byteCount, bigEndian);
    free(units);
    return rc;
}

int ucs2StringToUtf8(const std::string& ucs2, char** utf8, size_t* byteCount, int bigEndian)
{
    return ucs2BytesToUtf8(ucs2.data(), ucs2.size(), utf8, byteCount, bigEndian);
}

}  // namespace vexo
