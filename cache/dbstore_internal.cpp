// Error texts, copies and the record limit shared by the store's sources.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "cache/dbstore_internal.h"
#include "runtime/errno_text.h"
#include "runtime/error_util.h"

namespace vexo {

std::string storeErrorText(const std::string& operation, int err)
{
    std::string text = operation + ": " + errnoText(err);
    // The limit counts bytes and the operation comes first, so a long operation crowds out the
    // system's text: with 600 bytes of it, nothing of err's text remains.
    if (text.size() > DBSTORE_MESSAGE_LIMIT)
        text.resize(DBSTORE_MESSAGE_LIMIT);
    return text;
}

void throwStoreError(const char* file, int line, const std::string& operation, int err, int rc)
{
    throw IOException(file, line, storeErrorText(operation, err), rc);
}

void throwStoreClosed(const char* file, int line)
{
    throw IOException(file, line, "database is closed.  Probably due to shutdown signal.", -1);
}

long long recordLimitOf(const std::string& fileName)
{
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0) {
        // Saved before the message is built, because the string concatenation may allocate and
        // change errno.
        const int err = errno;
        throwStoreError(__FILE__, __LINE__, "stat(" + fileName + ") failed", err, err);
    }
    // Integer division: 4096 bytes give a limit of 256, while 100 bytes give 6, which is raised to
    // 10.
    const long long bySize = static_cast<long long>(st.st_size) / 16;
    return bySize > 10 ? bySize : 10;
}

DBData copyData(const void* data, std::size_t size)
{
    void* copy = std::malloc(size == 0 ? 1 : size);
    if (copy == nullptr)
        throw std::bad_alloc();
    // An empty item may come with a null data pointer, which memcpy must not be given even for
    // zero bytes.
    if (size != 0)
        std::memcpy(copy, data, size);
    return DBData{size, copy};
}

}  // namespace vexo
