// The helper of zone extension objects ("Service-Connection-Point"): the
// "extmgr" index from "<zone depth>:<extension type>:<target>" to the
// extension's GUID, the target recorded at preparation, and ages taken from
// the kind of object the extension's container holds.
#pragma once

#include "objecthelper/guidindex.h"
#include "objecthelper/objecthelper.h"

namespace vexo {

class ExtensionObjectHelper : public ObjectHelper {
public:
    ExtensionObjectHelper();
    static ExtensionObjectHelper& instance();

    int getExpirationTime() override;
    int getRefreshTime() override;
    void prepare(ADObject& fresh, ADObject& cached, const CacheOps& cacheOps) override;
    // By the ages of users, groups or computers for extensions under
    // "CN=Users,", "CN=Groups," or "CN=Computers," (exact case), else
    // ".extension".
    bool expired(ADObject& object, const CacheOps& cacheOps) override;
    using ObjectHelper::expired;
    void index(ADObject& object) override;
    using ObjectHelper::clearIndexes;
    void clearIndexes(ADObject& object) override;
    void clearAllIndexes() override;
    // No extension of an extension: empty handles, nothing removed.
    ADObject addExtendedObject(ADObject& object, Binding& binding) override;
    ADObject updateExtendedObject(ADObject& object, Binding& binding) override;
    void removeExtendedObject(ADObject& object, Binding& binding) override;
    ADObject getVEXOData(ADObject& object, Binding& binding) override;

    // The extension of target at the depth ("_ExtensionsFilter" the type):
    // by the target's SID key, then by its DN; the null GUID when neither.
    Guid indexOf(ADObject& target, int depth);

private:
    GuidIndex m_index;
};

}  // namespace vexo
