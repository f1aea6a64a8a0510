// Installs the store's answers to what the components below it ask: the
// object helpers' sam:: questions (objecthelper/sam_access.h) and the local
// account handler's (localacct/account_store.h). Linked whole by the
// programs that serve the store's questions.
#include "kq/samloader.h"
#include "kq/samreader.h"
#include "kq/samreader_front.h"
#include "localacct/account_store.h"
#include "objecthelper/sam_access.h"

namespace vexo::sam {

namespace {

class FrontAccess : public StoreAccess {
public:
    bool enabled() override { return front::Enabled(); }
    bool isSandBoxed(ADObject& user, bool requireRsh) override { return front::IsSandBoxed(user, requireRsh); }
    int64_t nextCutoff(ADObject& user, bool populating) override { return front::NextCutoff(user, populating); }
    bool getSysRights(ADObject& user, uint32_t& rights, bool& visible, bool useSummary) override
    {
        return front::GetSysRights(user, rights, visible, useSummary);
    }
    void getAssignments(std::set<std::string>& groups, std::set<std::string>& users, std::set<std::string>& everyone,
                        bool& anyUser, bool loaded) override
    {
        front::GetAssignments(groups, users, everyone, anyUser, loaded);
    }
    void reloadAll(bool force, bool fromDirectory, int* opt) override { front::ReloadAll(force, fromDirectory, opt); }
    void scheduleBGRefresh(const std::string& reason, int64_t when, bool force, bool fromDirectory) override
    {
        front::ScheduleBGRefresh(reason, when, force, fromDirectory);
    }
    void deleteCache(bool reload, bool fromDirectory, bool background) override
    {
        front::DeleteCache(reload, fromDirectory, background);
    }
};

class FrontLocalAccounts : public LocalAccountStore {
public:
    void getAssignmentsForLocal(LocalRoleAssignments& assignments, bool visibleOnly) override
    {
        GetAssignmentsForLocal(assignments.groups, assignments.users, assignments.uids, assignments.allLocals,
                               visibleOnly);
    }
    bool getAlwaysPermitLoginRAs(LocalRoleAssignments& assignments) override
    {
        return GetAlwaysPermitLoginRAs(assignments.users, assignments.uids, assignments.groups,
                                       assignments.allLocals);
    }
    long getCacheTime() override { return GetCacheTime(); }
};

struct Installer {
    Installer()
    {
        installStoreAccess(&access);
        installLocalAccountStore(&localAccounts);
    }
    ~Installer()
    {
        installStoreAccess(nullptr);
        installLocalAccountStore(nullptr);
    }
    FrontAccess access;
    FrontLocalAccounts localAccounts;
};

const Installer installer;

}  // namespace

}  // namespace vexo::sam
