// Two-ended packing into a caller's block. Positions are compared as integers
// so that a request that does not fit never forms a pointer outside the block.
#include "net/fbbuf.h"

#include "runtime/error_util.h"
#include "runtime/log.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace vexo {

namespace {

constexpr int BUFFER_FULL = 28;

LoggerPtr fbLogger() { return getLogger("util.fbbuf"); }

bool isPowerOfTwoOrZero(size_t value) { return (value & (value - 1)) == 0; }

[[noreturn]] void throwInsufficient(const char* file, int line, const char* which)
{
    VEXO_LOG(fbLogger(), Logger::WARN, "FBBufCtrl - %s failed: Insufficient space", which);
    throw BufferFullException(file, line, "FBBufCtrl - Insufficient space", BUFFER_FULL);
}

}  // namespace

FBBufCtrl::FBBufCtrl(void* buffer, size_t length, size_t alignment)
    : front(static_cast<char*>(buffer)),
      back(buffer != nullptr ? static_cast<char*>(buffer) + length : nullptr),
      frontAlign(alignment),
      backAlign(alignment)
{
}

void FBBufCtrl::checkValid() const
{
    if (front == nullptr || back == nullptr) {
        VEXO_LOG(fbLogger(), Logger::ERROR, "FBBufCtrl - checkValid failed: Buffer is NULL.");
        throw BadDataException(__FILE__, __LINE__, "FBBufCtrl - Buffer is NULL.", 0);
    }
    if (!isPowerOfTwoOrZero(frontAlign)) {
        VEXO_LOG(fbLogger(), Logger::ERROR, "FBBufCtrl - checkValid failed: Front align size(%lu) is not power of 2.",
                 static_cast<unsigned long>(frontAlign));
        throw BadDataException(__FILE__, __LINE__, "FBBufCtrl - Front align size must be power of 2.", 0);
    }
    if (!isPowerOfTwoOrZero(backAlign)) {
        VEXO_LOG(fbLogger(), Logger::ERROR, "FBBufCtrl - checkValid failed: Back align size(%lu) is not power of 2.",
                 static_cast<unsigned long>(backAlign));
        throw BadDataException(__FILE__, __LINE__, "FBBufCtrl - Back align size must be power of 2.", 0);
    }
}

char* FBBufCtrl::fAlloc(size_t size)
{
    checkValid();
    const uintptr_t low = reinterpret_cast<uintptr_t>(front);
    const uintptr_t high = reinterpret_cast<uintptr_t>(back);
    uintptr_t start = low;
    if (frontAlign != 0) {
        const uintptr_t mask = frontAlign - 1;
        if (low > UINTPTR_MAX - mask) {
            throwInsufficient(__FILE__, __LINE__, "fAlloc");
        }
        start = (low + mask) & ~mask;
    }
    if (start > high || high - start < size) {
        throwInsufficient(__FILE__, __LINE__, "fAlloc");
    }
    char* result = front + (start - low);
    front = result + size;
    return result;
}

char* FBBufCtrl::bAlloc(size_t size)
{
    checkValid();
    const uintptr_t low = reinterpret_cast<uintptr_t>(front);
    const uintptr_t high = reinterpret_cast<uintptr_t>(back);
    if (size > high - low) {
        throwInsufficient(__FILE__, __LINE__, "bAlloc");
    }
    uintptr_t start = high - size;
    if (backAlign != 0) {
        start &= ~static_cast<uintptr_t>(backAlign - 1);
    }
    if (start < low) {
        throwInsufficient(__FILE__, __LINE__, "bAlloc");
    }
    back -= high - start;
    return back;
}

char* FBBufCtrl::fCopy(const void* source, size_t length, bool terminate)
{
    char* target = fAlloc(terminate ? length + 1 : length);
    if (length != 0) {
        std::memcpy(target, source, length);
    }
    if (terminate) {
        target[length] = '\0';
    }
    return target;
}

char* FBBufCtrl::fCopyString(const char* text) { return fCopy(text, std::strlen(text), true); }

char* FBBufCtrl::fCopyString(const std::string& text) { return fCopy(text.data(), text.size(), true); }

char* FBBufCtrl::bCopy(const void* source, size_t length, bool terminate)
{
    char* target = bAlloc(terminate ? length + 1 : length);
    if (length != 0) {
        std::memcpy(target, source, length);
    }
    if (terminate) {
        target[length] = '\0';
    }
    return target;
}

char* FBBufCtrl::bCopyString(const char* text) { return bCopy(text, std::strlen(text), true); }

char* FBBufCtrl::bCopyString(const std::string& text) { return bCopy(text.data(), text.size(), true); }

char* FBBufCtrl::fsprintf(const char* format, ...)
{
    checkValid();
    const size_t space = static_cast<size_t>(back - front);
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(front, space, format, args);
    va_end(args);
    if (n < 0) {
        VEXO_LOG(fbLogger(), Logger::WARN, "FBBufCtrl - fsprintf failed: vsnprintf returned %d.", n);
        throw BufferFullException(__FILE__, __LINE__, "FBBufCtrl - buffer overflow", BUFFER_FULL);
    }
    if (static_cast<size_t>(n) + 1 > space) {
        VEXO_LOG(fbLogger(), Logger::WARN, "FBBufCtrl - fsprintf failed: Buffer overflow: len: %d remained: %lu.",
                 n + 1, static_cast<unsigned long>(space));
        throw BufferFullException(__FILE__, __LINE__, "FBBufCtrl - Buffer overflow", BUFFER_FULL);
    }
    char* text = front;
    front += n + 1;
    return text;
}

}  // namespace vexo
