#include "adobject/adobject.h"

#include <exception>

#include "adobject/adobject_errors.h"
#include "adobject/adobject_log.h"
#include "adobject/stringdict.h"
#include "wire/dn.h"
#include "wire/oid.h"
#include "runtime/string_util.h"

int GOFAST1 = 1;

namespace vexo {

const SID& emptySID() {
    static const SID sid;
    return sid;
}

const Oid& emptyOid() {
    static const Oid oid;
    return oid;
}

void throwNullObject() { throwAdObjectError<SystemException>(__LINE__, 0, "%s", "Null adobject"); }

void checkNullObject(const ADObject& object) {
    if (!object) throwNullObject();
}

bool isEmptyObject(const ADObject& object) {
    return !object || (object.attributes().empty() && object.serializer() == nullptr);
}

ADObjectImpl::ADObjectImpl() : m_acquired(static_cast<int64_t>(std::time(nullptr))) {}

ADObject::ADObject() : m_impl(new ADObjectImpl()) {}

ADObject::ADObject(ADObjectImpl* impl) : m_impl(impl) {}

ADObject::ADObject(const std::string& dn) : m_impl(new ADObjectImpl()) {
    VEXO_LOG(adobjectLogger(), Logger::DEBUG, "new object: %s", dn.c_str());
    ADObjectImpl& o = *m_impl;
    (*this)["_dn"] = stripExtendedDN(dn);
    if (!dn.empty() && dn[0] == '<' && dn.find(';') != std::string::npos) {
        o.m_guid = Guid(guidFromExtendedDN(dn));
        if (dn.find(">;<SID=") != std::string::npos) {
            o.m_sid.fromDN(dn);
            (*this)["_SID"] = o.m_sid.toString();
        }
    }
    o.m_deserialized = true;
    setIndexed(false);
}

ADObject::ADObject(uint64_t size, void* buffer, bool owned, VexoCache* cache) : m_impl(new ADObjectImpl()) {
    ADObjectImpl& o = *m_impl;
    o.m_serializer = std::make_unique<ADSerializer>(size, buffer, owned);
    const ADSerializer& s = *o.m_serializer;
    o.m_acquired = s.getAcquired();
    o.m_guid = Guid(s.getGuid());
    o.m_usn = s.getUsn();
    o.m_indexed = s.isIndexed();
    o.m_deserialized = false;
    o.m_cache = cache;
}

ADObjectImpl& ADObject::impl() {
    checkNullObject(*this);
    return *m_impl;
}

std::string ADObject::getDN() { return (*this)["_dn"]; }

std::string ADObject::extendedDN() {
    if (!m_impl || (m_impl->m_attributes.empty() && !m_impl->m_serializer)) return "(null ADObject)";
    std::string text = guidToExtendedDN(m_impl->m_guid.bytes()) + ";";
    const SID& sid = getSID();
    if (!sid.isNull()) text += sid.toDN() + ";";
    return text + std::string((*this)["_dn"]);
}

const SID& ADObject::getSID() {
    ADObjectImpl& o = impl();
    if (!o.m_sid.isNull()) return o.m_sid;
    if (attributeExists("_SID", true)) {
        SID sid;
        sid.fromMSString((*this)["_SID"]);
        o.m_sid = sid;
    } else if (attributeExists("securityIdentifier", true)) {
        SID text((*this)["securityIdentifier"].m_values.front());
        o.m_sid.clear();
        o.m_sid.setBinary(text.getBinary().data(), text.getBinary().size());
    }
    return o.m_sid;
}

void ADObject::setSID(const std::string& sid) {
    ADObjectImpl& o = impl();
    o.m_sid.fromMSString(sid);
    (*this)["_SID"] = sid;
}

void ADObject::setAcquired(int64_t when) {
    ADObjectImpl& o = impl();
    o.m_acquired = when;
    if (o.m_serializer) o.m_serializer->setAcquired(static_cast<uint32_t>(when));
}

int64_t ADObject::getAcquired() const {
    checkNullObject(*this);
    return m_impl->m_acquired;
}

void ADObject::setIndexed(bool indexed) {
    ADObjectImpl& o = impl();
    o.m_indexed = indexed;
    if (o.m_serializer) o.m_serializer->setIndexed(indexed);
}

bool ADObject::isIndexed() const {
    checkNullObject(*this);
    return m_impl->m_indexed;
}

const Guid& ADObject::getGuid() const {
    checkNullObject(*this);
    return m_impl->m_guid;
}

void ADObject::setGuid(const Guid& guid) { impl().m_guid = guid; }

int64_t ADObject::getUsn() const {
    checkNullObject(*this);
    return m_impl->m_usn;
}

void ADObject::setUsn(int64_t usn) { impl().m_usn = usn; }

bool ADObject::isDeserialized() const {
    checkNullObject(*this);
    return m_impl->m_deserialized;
}

VexoCache* ADObject::getCache() const {
    checkNullObject(*this);
    return m_impl->m_cache;
}

ADSerializer* ADObject::serializer() const {
    checkNullObject(*this);
    return m_impl->m_serializer.get();
}

const ADAttributeMap& ADObject::attributes() const {
    checkNullObject(*this);
    return m_impl->m_attributes;
}

namespace {

// The dictionary's spelling of a name it knows, else the name as given.
std::string canonicalName(const std::string& name, bool logUnknown) {
    int position = currentDictLower.find(toLower(name));
    if (position >= 0) return currentDict.at(position);
    if (logUnknown) VEXO_LOG(adobjectLogger(), Logger::DEBUG, "key not in dictionary: %s", name.c_str());
    return name;
}

}  // namespace

ADAttribute& ADObject::operator[](const std::string& name) {
    std::string key = canonicalName(name, true);
    ADObjectImpl& o = impl();
    const bool fromImage = o.m_serializer && !o.m_deserialized;
    if (!GOFAST1 && fromImage && o.m_attributes.find(key) == o.m_attributes.end()) {
        const uint8_t* values = o.m_serializer->findValues(key);
        if (values != nullptr && o.m_serializer->valueCountAt(values) > 0) {
            ADAttribute read(*o.m_serializer, key);
            return o.m_attributes.emplace(key, std::move(read)).first->second;
        }
    }
    auto [it, created] = o.m_attributes.try_emplace(key, key);
    if (GOFAST1 && created && fromImage) {
        try {
            it->second = ADAttribute(*o.m_serializer, key);
        } catch (...) {
            // An empty entry would hide the image's values from now on.
            o.m_attributes.erase(it);
            throw;
        }
    }
    return it->second;
}

bool ADObject::attributeExists(const std::string& name, bool withValue) {
    ADObjectImpl& o = impl();
    auto it = o.m_attributes.find(name);
    if (!o.m_deserialized && o.m_serializer && it == o.m_attributes.end()) {
        const uint8_t* values = o.m_serializer->findValues(name);
        if (values != nullptr && (!withValue || o.m_serializer->valueCountAt(values) > 0)) return true;
    }
    return it != o.m_attributes.end() && (!withValue || !it->second.empty());
}

int ADObject::removeAttribute(const std::string& name) {
    ADObjectImpl& o = impl();
    int erased = static_cast<int>(o.m_attributes.erase(name));
    int fromImage = 0;
    if (o.m_serializer) fromImage = o.m_serializer->removeAttribute(name) ? 1 : 0;
    return erased != 0 ? erased : fromImage;
}

namespace {

template <class Convert>
time_t readTime(ADObject& object, const std::string& name, time_t def, Convert convert) {
    if (!object.attributeExists(name, true)) return def;
    try {
        return convert(object[name]);
    } catch (const std::exception& e) {
        VEXO_LOG(adobjectLogger(), Logger::DEBUG, "Failed to convert attribute %s to time. Error: %s", name.c_str(),
                 e.what());
        return def;
    }
}

}  // namespace

time_t ADObject::getTime(const std::string& name, time_t def) {
    return readTime(*this, name, def, [](ADAttribute& a) { return a.toTime(); });
}

time_t ADObject::getUnixTime(const std::string& name, time_t def) {
    return readTime(*this, name, def, [](ADAttribute& a) { return static_cast<time_t>(a.toInt64()); });
}

void ADObject::deserialize(bool release) {
    ADObjectImpl& o = impl();
    if (!o.m_serializer || o.m_deserialized) return;
    ADSerializer& s = *o.m_serializer;
    s.seek(0);
    s.advance(ADO_HEADER_SIZE);
    s.seek(ADO_HEADER_SIZE + 4 * uint64_t(s.getCount()));
    while (s.cursorOffset() < s.size()) {
        std::string name = s.readString(currentDict);
        if (o.m_attributes.count(name) != 0) {
            const uint8_t* p = s.m_cursor;
            s.readValues(p, nullptr);
            s.m_cursor = const_cast<uint8_t*>(p);
            continue;
        }
        ADAttribute& a = o.m_attributes.try_emplace(name, name).first->second;
        int32_t n = s.readInt();
        for (int32_t i = 0; i < n; ++i) a.add(s.readString(currentDict), false, false);
        a.m_serialized = true;
        a.m_dirty = false;
    }
    o.m_deserialized = true;
    if (release) o.m_serializer.reset();
}

std::string getStringAttr(ADObject& object, const std::string& name, const std::string& def) {
    if (GOFAST1) {
        ADAttribute& a = object[name];
        return a.empty() ? def : a.m_values.front();
    }
    // The same name operator[] would use, so that both ways agree.
    if (!object.attributeExists(canonicalName(name, false), true)) return def;
    ADAttribute& a = object[name];
    return a.empty() ? def : a.m_values.front();
}

int getIntAttr(ADObject& object, const std::string& name, int def) {
    if (GOFAST1) {
        ADAttribute& a = object[name];
        return a.empty() ? def : a.toInt();
    }
    if (!object.attributeExists(canonicalName(name, false), true)) return def;
    ADAttribute& a = object[name];
    return a.empty() ? def : a.toInt();
}

uint32_t getUIntAttr(ADObject& object, const std::string& name, uint32_t def) {
    if (GOFAST1) {
        ADAttribute& a = object[name];
        return a.empty() ? def : a.toUInt();
    }
    if (!object.attributeExists(canonicalName(name, false), true)) return def;
    ADAttribute& a = object[name];
    return a.empty() ? def : a.toUInt();
}

ADObjectList::ADObjectList() : m_impl(new ADObjectListImpl()) {}

}  // namespace vexo
