// Copies, merges, dumps and the assertion of directory objects.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <sstream>

#include "adobject/adobject.h"
#include "adobject/adobject_log.h"
#include "runtime/string_util.h"

namespace vexo {

void ADObject::mergeMissing(ADObject source) {
    checkNullObject(*this);
    checkNullObject(source);
    source.deserialize(false);
    // Copy the source's map first: the source may be this very object.
    const ADAttributeMap incoming = source.attributes();
    for (const auto& [name, attribute] : incoming) {
        if (name == "_AttrHash") {
            ADAttribute& mine = (*this)["_AttrHash"];
            mine.add(attribute.m_values);
            mine.m_values.sort();
            mine.m_values.unique();
        } else if (!attributeExists(name, true)) {
            (*this)[name] = attribute.m_values;
        }
    }
}

ADObject ADObject::clone() {
    checkNullObject(*this);
    const ADObjectImpl& o = *get();
    boost::shared_ptr<ADObjectImpl> copy(new ADObjectImpl());
    copy->m_guid = o.m_guid;
    copy->m_attributes = o.m_attributes;
    copy->m_usn = o.m_usn;
    copy->m_acquired = o.m_acquired;
    copy->m_cache = o.m_cache;
    copy->m_indexed = o.m_indexed;
    if (!o.m_sid.isNull()) copy->m_sid.setBinary(o.m_sid.getBinary().data(), o.m_sid.getBinary().size());
    copy->m_deserialized = o.m_deserialized;
    if (o.m_serializer) {
        const uint64_t size = o.m_serializer->size();
        void* buffer = std::malloc(size == 0 ? 1 : size);
        if (buffer == nullptr) throw std::bad_alloc();
        if (size != 0) std::memcpy(buffer, o.m_serializer->buffer(), size);
        copy->m_serializer = std::make_unique<ADSerializer>(size, buffer, true);
    }
    return ADObject(copy);
}

bool ADObject::copyAttribute(ADObject target, const char* name) {
    checkNullObject(*this);
    checkNullObject(target);
    if (!attributeExists(name, true)) return false;
    target[name] = (*this)[name].m_values;
    return true;
}

ADObject ADObject::copy(const char* const* names) {
    checkNullObject(*this);
    ADObject result(getStringAttr(*this, "_dn", ""));
    result.setGuid(getGuid());
    for (const char* const* name = names; name != nullptr && *name != nullptr; ++name) {
        if (copyAttribute(result, *name)) continue;
        checkNullObject(*this);
        deserialize(false);
        const std::string wanted = toLower(*name);
        for (const auto& [key, attribute] : attributes()) {
            if (toLower(key) == wanted) {
                result[*name] = attribute.m_values;
                break;
            }
        }
        VEXO_LOG(adobjectLogger(), Logger::DEBUG, "copy attribute %s not found", *name);
    }
    copyAttribute(result, "_SID");
    copyAttribute(result, "_server");
    return result;
}

void ADObject::dump() { dump(std::cout); }

void ADObject::dump(std::ostream& os) {
    ADObjectImpl* o = get();
    if (o == nullptr || (o->m_attributes.empty() && !o->m_serializer)) {
        os << "null ADObject\n";
        return;
    }
    os << "ADObject: " << guidToExtendedDN(o->m_guid.bytes()) << "\n";
    const time_t acquired = static_cast<time_t>(o->m_acquired);
    std::string when = ctimeString(&acquired);
    if (when.empty() || when.back() != '\n') when += '\n';
    os << "Acquired: " << when;
    os << "IsIndexed: " << (o->m_indexed ? "Yes" : "No") << "\n";
    if (!o->m_attributes.empty()) {
        os << "Deserialized data:\n";
        for (const auto& [name, attribute] : o->m_attributes) attribute.dump(os);
    }
    if (o->m_serializer && !o->m_deserialized) ADSerializer::dump(o->m_serializer.get(), os);
}

void ADObject::dumpSerialized() { dumpSerialized(std::cout); }

void ADObject::dumpSerialized(std::ostream& os) {
    checkNullObject(*this);
    ADSerializer::dump(get()->m_serializer.get(), os);
}

namespace {

// Writes the dump over the opt-in file (never created here) and reads it
// back, one line after another joined by "; ". Empty when the file is absent.
std::string dumpThroughFile(const std::string& dumpText) {
    int fd = ::open(ADOBJECT_ASSERT_FILE, O_RDWR | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    std::size_t written = 0;
    while (written < dumpText.size()) {
        ssize_t n = ::write(fd, dumpText.data() + written, dumpText.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    std::string content;
    if (::lseek(fd, 0, SEEK_SET) == 0) {
        char chunk[4096];
        for (;;) {
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            content.append(chunk, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    std::istringstream in(content);
    std::string text, line;
    while (in.good()) {
        std::getline(in, line);
        if (!text.empty()) text += "; ";
        text += line;
    }
    return text;
}

}  // namespace

void ADObject::ADObjAssert(bool ok, const char* expression, const char* file, int line) {
    if (ok) return;
    std::ostringstream dumpText;
    try {
        dump(dumpText);
    } catch (const std::exception&) {
        // A damaged image still leaves what was dumped before it.
    }
    std::string text = dumpThroughFile(dumpText.str());
    VEXO_LOG(adobjectLogger(), Logger::FATAL, "ADObjAssert: %s:%d assertion %s failed, obj = %s",
             file == nullptr ? "" : file, line, expression == nullptr ? "" : expression, text.c_str());
}

void ADObjectList::dump() { dump(std::cout); }

void ADObjectList::dump(std::ostream& os) {
    if (!m_impl) return;
    int position = 1;
    for (ADObject& object : *m_impl) {
        os << position++ << ":";
        object.dump(os);
    }
}

}  // namespace vexo
