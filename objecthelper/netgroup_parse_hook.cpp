#include "objecthelper/netgroup_parse_hook.h"

#include <atomic>

namespace vexo {

namespace {

std::atomic<DirectoryGroupNetgroups> installedBuild{nullptr};

}  // namespace

void setDirectoryGroupNetgroups(DirectoryGroupNetgroups build) { installedBuild.store(build); }

DirectoryGroupNetgroups directoryGroupNetgroups() { return installedBuild.load(); }

}  // namespace vexo
