// The helpers of the zone-defined local accounts ("LocalUser",
// "LocalGroup"): objects no domain controller holds, built by the zone
// population from the accounts' profiles in each zone level. Their GUID is
// a name-based (version 5) UUID of the account name, so the same account
// has the same GUID on every host. Channel "base.objecthelper.localacct".
#pragma once

#include <atomic>
#include <ctime>
#include <string>

#include "objecthelper/objecthelper.h"
#include "wire/guid.h"

namespace vexo {

class LocalAccountObjectHelper : public ObjectHelper {
public:
    // The category and the namespace UUID as "{xxxxxxxx-xxxx-...}"; a
    // malformed text raises std::runtime_error "invalid uuid string".
    LocalAccountObjectHelper(const std::string& category, const std::string& namespaceText);

    // "agentrix.cache.expires" (3600) / "agentrix.cache.refresh" (5), then
    // the same keys with ".local" over them.
    int getExpirationTime() override;
    int getRefreshTime() override;
    // The inheritable attributes the object lacks, from the deeper level's
    // object; "_Members" counts as present even without values. False
    // while one is missing on both (or an extended attribute is).
    bool mergeInheritableAttrs(ADObject& object, ADObject& farther) override;
    bool hasInheritableAttrs() override;
    // The required attributes, "_GECOS" and the extended attributes.
    void removeInheritableAttrs(ADObject& object) override;
    bool hasRequiredAttrs(ADObject& object) override;
    // " _Uid _State": a blank and the name of each missing one.
    std::string listMissingAttrs(ADObject& object) override;
    // The base rule, then the cut-off of SetAllLocalAcctExpired.
    bool expired(ADObject& object, const CacheOps& cacheOps) override;
    using ObjectHelper::expired;
    // Local accounts have no zone extension object: new empty objects.
    ADObject addExtendedObject(ADObject& object, Binding& binding) override;
    ADObject updateExtendedObject(ADObject& object, Binding& binding) override;
    void removeExtendedObject(ADObject& object, Binding& binding) override;
    ADObject getVEXOData(ADObject& object, Binding& binding) override;

    // Null-terminated, built once and kept to exit.
    virtual const char* const* getRequiredAttrs() = 0;
    virtual const char* const* getInheritableAttrs() = 0;
    // The extended attributes of the kind's tables the object lacks, from
    // the source; false while one is missing on both.
    virtual bool mergeExtendedAttr(ADObject& target, ADObject& source) = 0;
    virtual void removeExtendedAttrs(ADObject& object) = 0;

    // The version-5 UUID of the name under the helper's namespace.
    Guid generateGuid(const std::string& name);
    // Before the object is stored: its GUID from "_UnixName", "_dn"
    // "CN=VORANTIS LOCAL ACCOUNT,CN=<category>,<domain DN>",
    // "_objectCategory", "_FakeObject" "TRUE", "_server" "localhost".
    void makeLocalAccountObject(ADObject& object);

    const GuidBytes& namespaceBytes() const noexcept { return m_namespace; }

private:
    GuidBytes m_namespace;
};

class LocalUserObjectHelper final : public LocalAccountObjectHelper {
public:
    LocalUserObjectHelper();
    ~LocalUserObjectHelper() override;
    static LocalUserObjectHelper& instance();

    const char* const* getRequiredAttrs() override;
    const char* const* getInheritableAttrs() override;
    // The AIX user table, then the HP-UX user table.
    bool mergeExtendedAttr(ADObject& target, ADObject& source) override;
    void removeExtendedAttrs(ADObject& object) override;
};

class LocalGroupObjectHelper final : public LocalAccountObjectHelper {
public:
    LocalGroupObjectHelper();
    ~LocalGroupObjectHelper() override;
    static LocalGroupObjectHelper& instance();

    const char* const* getRequiredAttrs() override;
    const char* const* getInheritableAttrs() override;
    // The AIX group table.
    bool mergeExtendedAttr(ADObject& target, ADObject& source) override;
    void removeExtendedAttrs(ADObject& object) override;
};

// Every local-account object acquired before when must be fetched again:
// DEBUG line, the cut-off set, the setting "local.account.expired" saved.
void SetAllLocalAcctExpired(time_t when);
// The cut-off; 0 while none is set.
time_t localAcctExpiredCutoff() noexcept;

}  // namespace vexo
