/*
 * Keeps one process-wide pointer to the directory binding, stored with release and loaded with
 * acquire so that readers see a fully built object.
 */
#include "discovery/directory_access.h"

#include "runtime/ulkexcept.h"

#include <atomic>

namespace vexo {

namespace {

std::atomic<DirectoryAccess*> installedAccess{nullptr};

}  // namespace

DirectoryAccess& directoryAccess()
{
    DirectoryAccess* access = installedAccess.load(std::memory_order_acquire);
    if (access == nullptr)
        throw BaseException(__FILE__, __LINE__, "no directory binding is linked into this program", -1);
    return *access;
}

// Null uninstalls; the object is never deleted here.
void setDirectoryAccess(DirectoryAccess* access) { installedAccess.store(access, std::memory_order_release); }

}  // namespace vexo
