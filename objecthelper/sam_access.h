// The authorization store as the components below it reach it: the store
// (kq/) installs its implementation at start-up; until it does, or in a
// program that does not link it, the defaults answer as a store that is not
// in force. The free functions of sam_hooks.h forward here.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "adobject/adobject.h"

namespace vexo::sam {

class StoreAccess {
public:
    virtual ~StoreAccess();

    virtual bool enabled();
    virtual bool isSandBoxed(ADObject& user, bool requireRsh);
    virtual int64_t nextCutoff(ADObject& user, bool populating);
    virtual bool getSysRights(ADObject& user, uint32_t& rights, bool& visible, bool useSummary);
    virtual void getAssignments(std::set<std::string>& groups, std::set<std::string>& users,
                                std::set<std::string>& everyone, bool& anyUser, bool loaded);
    virtual void reloadAll(bool force, bool fromDirectory, int* opt);
    virtual void scheduleBGRefresh(const std::string& reason, int64_t when, bool force, bool fromDirectory);
    virtual void deleteCache(bool reload, bool fromDirectory, bool background);
};

// The installed store, or the default one. Installing null puts the default
// back; the caller keeps the store alive while it is installed.
StoreAccess& storeAccess();
void installStoreAccess(StoreAccess* access);

}  // namespace vexo::sam
