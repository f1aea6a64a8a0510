// Writing configuration lines and the lock file that serialises rewrites of
// one configuration file between processes. Properties::saveProperty uses
// them.
#pragma once

#include <string>

#include "runtime/properties.h"

namespace vexo {

// Creates the lock file exclusively (mode 0200): up to 101 attempts 10 ms
// apart; a lock file not accessed for more than 60 s is taken as left over
// and removed. The descriptor, or -1 with errno.
int createLockFile(const std::string& lockPath);
// Closes the descriptor and removes the file: 0, or -1 when either fails.
int removeLockFile(const std::string& lockPath, int fd);

// quoteValue(key) + ": " + quoteValue(value).
std::string formatPropertyLine(const std::string& key, const std::string& value, bool expand);
// quoteValue(key) + ": " + the quoted elements separated by single spaces.
std::string formatListPropertyLine(const std::string& key, const ValueList& list, bool escapeDollar);

// A raw-mode value with its reference marks undone, as the file holds it.
std::string unmarkRawValue(const std::string& raw);

}  // namespace vexo
