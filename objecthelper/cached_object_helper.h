// The helper of one directory object cache: a persistent index from
// lower-cased DNs and SID keys ("<sid=...>", sIDHistory values too) to
// object GUIDs, beside the cache that stores objects by GUID. Objects filed
// under an alternate key ("_AltKey") have no keys in it; the cache's own
// negative, marker and local-account entries are never entered by DN.
#pragma once

#include <string>

#include "cache/cache_helper.h"
#include "objecthelper/guidindex.h"
#include "objecthelper/objecthelper.h"

namespace vexo {

class CachedObjectHelper : public ObjectHelper, public CacheHelperInterface {
public:
    // Opens the index "/var/tolvenor/<indexName>.idx".
    explicit CachedObjectHelper(const std::string& indexName);

    // Contains none of the texts of the cache's own entries' DNs.
    static bool isIndexableDN(const std::string& dn);

    using ObjectHelper::clearIndexes;
    void index(ADObject& object) override;
    // Removes the keys only the old copy had (a renamed DN, a changed SID).
    void clearIndexes(ADObject& fresh, ADObject& old) override;
    void clearIndexes(ADObject& object) override;
    void clearAllIndexes() override;
    void printIndexSizes() override;

    // Marked indexed, and its SID key (else its DN) leads to its own GUID.
    // SystemException "Null adobject" for a null handle.
    bool checkIndexed(ADObject& object) override;
    // The attribute list a category's objects are fetched with here.
    virtual const char* const* getAttrList(const std::string& category) = 0;
    // The GUID of a DN ("<GUID=...>" answered without the index, "<SID=...>"
    // through it); the null GUID when unknown.
    virtual Guid indexOf(const std::string& dn);
    virtual Guid indexOfSid(const SID& sid);

    const char* const* attrListForCategory(const std::string& category) override { return getAttrList(category); }

protected:
    GuidIndex& dnIndex() noexcept { return m_dnIndex; }

private:
    GuidIndex m_dnIndex;
};

}  // namespace vexo
