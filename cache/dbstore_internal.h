// Helpers shared by the key/value store's sources.
#pragma once

#include <cstddef>
#include <string>

#include "cache/dbstore.h"
#include "runtime/log.h"

namespace vexo {

inline const LoggerPtr& dbstoreLogger()
{
    static thread_local const LoggerPtr logger = getLogger("util.dbstore");
    return logger;
}

// Longest exception text the store builds.
inline constexpr std::size_t DBSTORE_MESSAGE_LIMIT = 511;

// operation + ": " + the system's text for err, cut at the limit.
std::string storeErrorText(const std::string& operation, int err);

// IOException with storeErrorText(operation, err) and rc.
[[noreturn]] void throwStoreError(const char* file, int line, const std::string& operation, int err, int rc);

// IOException "database is closed.  Probably due to shutdown signal.", rc -1.
[[noreturn]] void throwStoreClosed(const char* file, int line);

// A malloc'd copy of size bytes (one byte allocated for an empty item, so
// that a present empty key still has data). std::bad_alloc on shortage.
DBData copyData(const void* data, std::size_t size);

// The record limit of a whole-file walk: the larger of 10 and the file's
// size / 16. A walk longer than that is taken for an endless one in a
// damaged file. IOException "stat(<file>) failed: <error>" (rc errno) when
// the file cannot be examined.
long long recordLimitOf(const std::string& fileName);

}  // namespace vexo
