// The in-memory directory entry. ADObject is a handle to a shared
// ADObjectImpl (GUID, SID, USN, acquisition time, flags, attributes by
// canonical name). An object may sit over the byte image the directory
// cache keeps (ADSerializer): single attributes are then read from the image
// on first use and the whole image is expanded only when every attribute is
// needed. One object is used by one thread at a time; handles may be copied
// and dropped anywhere.
#pragma once

#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <list>
#include <map>
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

#include "wire/guid.h"
#include "adobject/adattribute.h"
#include "adobject/adobject_constants.h"
#include "adobject/adserializer.h"
#include "wire/sid.h"

// Selects one of two equivalent ways to read an attribute with a default;
// initially 1 and never changed by the program.
extern int GOFAST1;

namespace vexo {

class VexoCache;

using ADAttributeMap = std::map<std::string, ADAttribute>;

class ADObjectImpl {
public:
    ADObjectImpl();
    ADObjectImpl(const ADObjectImpl&) = delete;
    ADObjectImpl& operator=(const ADObjectImpl&) = delete;

    Guid m_guid;
    SID m_sid;
    ADAttributeMap m_attributes;
    int64_t m_usn = 0;
    int64_t m_acquired;
    bool m_deserialized = false;
    std::unique_ptr<ADSerializer> m_serializer;
    VexoCache* m_cache = nullptr;  // not owned; only kept and copied here
    bool m_indexed = false;
};

// Path of the file that failed assertions dump into, when it exists.
inline constexpr const char* ADOBJECT_ASSERT_FILE = "/var/tolvenor/adobject.txt";

class ADObject {
public:
    // A new, empty object (not an empty handle).
    ADObject();
    // From a plain or extended DN.
    explicit ADObject(const std::string& dn);
    // Over a byte image; an owned buffer must come from malloc.
    ADObject(uint64_t size, void* buffer, bool owned, VexoCache* cache);
    // Null: the empty handle ("no object"); otherwise takes the object.
    explicit ADObject(ADObjectImpl* impl);
    explicit ADObject(boost::shared_ptr<ADObjectImpl> impl) : m_impl(std::move(impl)) {}

    explicit operator bool() const noexcept { return static_cast<bool>(m_impl); }
    ADObjectImpl* get() const noexcept { return m_impl.get(); }
    bool operator==(const ADObject& other) const noexcept { return m_impl == other.m_impl; }

    std::string getDN();
    std::string extendedDN();
    const SID& getSID();
    void setSID(const std::string& sid);
    void setAcquired(int64_t when);
    int64_t getAcquired() const;
    void setIndexed(bool indexed);
    bool isIndexed() const;
    const Guid& getGuid() const;
    void setGuid(const Guid& guid);
    int64_t getUsn() const;
    void setUsn(int64_t usn);
    bool isDeserialized() const;
    VexoCache* getCache() const;
    ADSerializer* serializer() const;
    const ADAttributeMap& attributes() const;

    // Finds or creates the attribute; names the dictionary knows are
    // brought to their canonical spelling first.
    ADAttribute& operator[](const std::string& name);
    ADAttribute& operator[](const char* name) { return (*this)[std::string(name)]; }
    // The name as given; withValue: only an attribute with a value counts.
    bool attributeExists(const std::string& name, bool withValue);
    int removeAttribute(const std::string& name);
    time_t getTime(const std::string& name, time_t def);
    time_t getUnixTime(const std::string& name, time_t def);
    // Expands the whole image into the attribute map.
    void deserialize(bool release = false);

    // Category and change comparisons.
    std::string getCategory();
    bool usnChanged(ADObject other);
    bool attributeEquals(ADObject other, const std::string& name, bool neither);
    bool extendedUsnChanged(ADObject extension, bool byGuid);

    // Byte image.
    uint64_t serializedSize();
    std::unique_ptr<ADSerializer> buildSerialized();
    bool serializedIsCurrent();
    ADSerializer* getSerialized();

    // Copies and merges.
    ADObject clone();
    bool copyAttribute(ADObject target, const char* name);
    ADObject copy(const char* const* names);
    void mergeMissing(ADObject source);

    // Diagnostics; the dumps and the assertion accept the empty handle.
    void dump();
    void dump(std::ostream& os);
    void dumpSerialized();
    void dumpSerialized(std::ostream& os);
    void ADObjAssert(bool ok, const char* expression, const char* file, int line);

private:
    ADObjectImpl& impl();
    boost::shared_ptr<ADObjectImpl> m_impl;
};

// Raises SystemException "Null adobject" (rc 0) on the empty handle.
void checkNullObject(const ADObject& object);

// True for the null handle and for an object without any attribute. An
// object read from the cache keeps its attributes in the serialized image
// until they are asked for, so attributes() alone can be empty for it.
bool isEmptyObject(const ADObject& object);

std::string getStringAttr(ADObject& object, const std::string& name, const std::string& def);
int getIntAttr(ADObject& object, const std::string& name, int def);
// The first value as an unsigned number, def when the attribute has none.
uint32_t getUIntAttr(ADObject& object, const std::string& name, uint32_t def);

class ADObjectListImpl : public std::list<ADObject> {};

// A shared, ordered list of object handles; null means "no list".
class ADObjectList {
public:
    ADObjectList();
    explicit ADObjectList(std::nullptr_t) {}
    explicit operator bool() const noexcept { return static_cast<bool>(m_impl); }
    ADObjectListImpl* operator->() const noexcept { return m_impl.get(); }
    ADObjectListImpl& operator*() const noexcept { return *m_impl; }
    void dump();
    void dump(std::ostream& os);

private:
    boost::shared_ptr<ADObjectListImpl> m_impl;
};

}  // namespace vexo
