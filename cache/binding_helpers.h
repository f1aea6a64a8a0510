// What the caching binding asks of the object helpers, which sit above the
// cache. The object-helper component registers an implementation when the
// program starts; until one is registered no caching binding can be made
// (its constructor refuses), so no binding runs without helpers. Each
// operation carries the name of the helper operation it stands for.
#pragma once

#include "adobject/adobject.h"
#include "cache/cacheops.h"
#include "wire/guid.h"

#include <cstdint>
#include <string>

namespace vexo {

// One object helper (the plain ObjectHelper, ADObjectHelper, GCObjectHelper)
// as the caching binding calls it.
class BindingObjectHelper {
public:
    virtual ~BindingObjectHelper() = default;
    // CachedObjectHelper::indexOf: the GUID of an object by DN ("<GUID=...>"
    // answered directly); the null GUID when unknown.
    virtual Guid indexOf(const std::string& dn) = 0;
    // The cached object must be fetched again.
    virtual bool expired(ADObject& object, const CacheOps& cacheOps) = 0;
    // Merges a freshly fetched object with its previous cached copy (may be
    // the null handle) before it is cached.
    virtual void prepare(ADObject& fresh, ADObject& cached, const CacheOps& cacheOps) = 0;
    // Keeps the cache-only attributes of the previous copy in the fresh one.
    virtual void preserveCachedAttrs(ADObject& fresh, ADObject& cached, const CacheOps& cacheOps) = 0;
    // A refresh cut-off is set and the object was acquired before it.
    virtual bool mustRefresh(ADObject& object) = 0;
    // ADObjectHelper::cachedAttributesMatch: the object was fetched with an
    // attribute list that covers attrs.
    virtual bool cachedAttributesMatch(ADObject& object, const char* const* attrs) = 0;
    // The helper's own attribute list of a category (stable pointer).
    virtual const char* const* attrListForCategory(const std::string& category) = 0;
};

// MarkerObjectHelper: search-marker keys to marker GUIDs (its "search"
// index).
class BindingMarkerHelper {
public:
    virtual ~BindingMarkerHelper() = default;
    // The key's GUID; with create a new random one is made and kept when
    // there is none; the null GUID otherwise.
    virtual Guid getMarkerGuid(const std::string& key, bool create) = 0;
    // ObjectHelper::expired of the marker helper (the ".search" ages).
    virtual bool expired(ADObject& marker, const CacheOps& cacheOps) = 0;
};

// UserObjectHelper: the user name index.
class BindingUserHelper {
public:
    virtual ~BindingUserHelper() = default;
    // The GUID of a user by sAMAccountName or userPrincipalName in domain;
    // the null GUID when not indexed.
    virtual Guid indexOf(const std::string& attr, const std::string& name, const std::string& domain) = 0;
};

// The registered set: the helper singletons and the attribute-list
// functions.
class BindingHelpers {
public:
    virtual ~BindingHelpers() = default;
    virtual BindingObjectHelper& objectHelper() = 0;        // ObjectHelper::instance()
    virtual BindingObjectHelper& adObjectHelper() = 0;      // ADObjectHelper::instance()
    virtual BindingObjectHelper& gcObjectHelper() = 0;      // GCObjectHelper::instance()
    virtual BindingMarkerHelper& markerObjectHelper() = 0;  // MarkerObjectHelper::instance()
    virtual BindingUserHelper& userObjectHelper() = 0;      // UserObjectHelper::instance()

    // The small id of a known attribute list, else a hash of its names.
    virtual uint32_t attrListId(const char* const* attrs) = 0;
    // A new null-terminated array (calloc) of allAttrList() followed by
    // attrs; the names are not copied. The caller frees the array.
    virtual const char** allAttrListPlus(const char* const* attrs) = 0;
    // The attribute list of a category's helper (stable pointer).
    virtual const char* const* attrListForCategory(const std::string& category) = 0;
};

// Registers the helpers (null: none); returns the set it replaces. The
// caller keeps ownership; the set must outlive the bindings made with it.
BindingHelpers* setBindingHelpers(BindingHelpers* helpers) noexcept;
// The registered set, or nullptr.
BindingHelpers* bindingHelpers() noexcept;

}  // namespace vexo
