// The MFA lists of zones without a hierarchy (classic and auto zones): the
// users and groups that require MFA, the rescue users who may always log
// in, the rule matching a directory object against a list of names, and
// the periodic refresh of the MFA groups in the cache. Channel
// "base.legacyzone.mfa".
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "cache/cacheops.h"
#include "runtime/runqueue.h"

namespace vexo {

// The object matches an entry of the list (any name form ADNames reads; a
// plain account name matches in any domain). Raises when the object has no
// "_dn".
bool IsObjectInList(ADObject& object, const std::vector<std::string>& list);
// The user requires MFA by "agentrix.legacyzone.mfa.required.users" or
// ".groups" (a configured group that cannot be found: every user with
// groups does). SystemException in a hierarchical zone.
bool IsMfaRequiredUser(ADObject& user, CacheOps& cacheOps);
// The user is on "agentrix.legacyzone.mfa.rescue.users"; a plain account
// name there matches only accounts of the joined domain. SystemException in
// a hierarchical zone.
bool IsMfaRescueUser(ADObject& user);
// Looks up every configured MFA group once (failures logged per group).
void FetchMfaRequiredGroups();
// One refresh cycle; posts the next one on "bg-SECOND" when it exists.
void RefreshMfaGroups();

// The refresh cycle's task: one pending at a time (a new post replaces it).
class MfaUpdate : public QueueAble {
public:
    explicit MfaUpdate(time_t due) : m_due(due) {}
    void run() override;
    bool isDeDupable() override { return true; }
    std::string getID() override { return m_id; }
    time_t getTimeout() override { return m_due; }

private:
    std::string m_id = "MfaUpdate";
    time_t m_due;
};

}  // namespace vexo
