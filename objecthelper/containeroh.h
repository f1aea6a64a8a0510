// The helpers of directory containers ("Container", cached as fetched) and
// zone objects ("_zone", given their zone attributes through the joined
// zone's schema), and the local accounts' helpers (".local" ages).
#pragma once

#include "objecthelper/objecthelper.h"

namespace vexo {

class ContainerObjectHelper : public ObjectHelper {
public:
    static ContainerObjectHelper& instance();
    // The base list, the zone schemas' "Container" names, the custom
    // "container" names. Built once and never changed; a build that fails
    // leaves it unbuilt, so the next call builds it again.
    static const char* const* attrList();

    int getExpirationTime() override;
    int getRefreshTime() override;
    // A container is cached as fetched.
    void prepare(ADObject& fresh, ADObject& cached, const CacheOps& cacheOps) override;
};

class ZoneObjectHelper : public ObjectHelper {
public:
    static ZoneObjectHelper& instance();

    int getExpirationTime() override;
    int getRefreshTime() override;
    // Negative entries are left alone; otherwise the joined zone's schema
    // applies the zone object to itself (extension type 26), then the base
    // preparation runs.
    void prepare(ADObject& fresh, ADObject& cached, const CacheOps& cacheOps) override;
};

class LocalUserObjectHelper : public ObjectHelper {
public:
    static LocalUserObjectHelper& instance();
    int getExpirationTime() override;
    int getRefreshTime() override;
    // The user helper's rules (local_account_standins.cpp).
    bool hasRequiredAttrs(ADObject& object) override;
    bool mergeInheritableAttrs(ADObject& object, ADObject& farther) override;
    // Completes a zone profile into the local account's object: a GUID
    // made from "_UnixName", the local-account DN, the category and
    // "_FakeObject".
    void makeLocalAccountObject(ADObject& profile);
};

class LocalGroupObjectHelper : public ObjectHelper {
public:
    static LocalGroupObjectHelper& instance();
    int getExpirationTime() override;
    int getRefreshTime() override;
    // The group helper's rules (local_account_standins.cpp).
    bool hasRequiredAttrs(ADObject& object) override;
    bool mergeInheritableAttrs(ADObject& object, ADObject& farther) override;
    // Completes a zone profile into the local account's object: a GUID
    // made from "_UnixName", the local-account DN, the category and
    // "_FakeObject".
    void makeLocalAccountObject(ADObject& profile);
};

}  // namespace vexo
