// How the zone schema's netgroup parser has the netgroups of the directory
// groups an entry names built. The netgroup helper's unit installs
// createADNetgroups, so only programs that hold the helpers (and the object
// cache) link the building; elsewhere the references stay in
// "_ngrADGroups" and nothing is built.
#pragma once

#include "adobject/adobject.h"
#include "cache/cacheops.h"

namespace vexo {

using DirectoryGroupNetgroups = void (*)(ADObject& entry, const CacheOps& cacheOps);

void setDirectoryGroupNetgroups(DirectoryGroupNetgroups build);
// The installed building; null when none is.
DirectoryGroupNetgroups directoryGroupNetgroups();

}  // namespace vexo
