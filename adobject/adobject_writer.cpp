// Writing an object's byte image, and reusing the present one while nothing
// changed.
#include <cstdlib>
#include <cstring>
#include <new>

#include "adobject/adobject.h"
#include "adobject/stringdict.h"
#include "runtime/safe_util.h"

namespace vexo {

namespace {

// Writes string fields and words over a buffer sized in advance.
class ImageWriter {
public:
    explicit ImageWriter(uint8_t* at) : m_at(at) {}
    void word(uint32_t value) {
        putLE32(m_at, value);
        m_at += 4;
    }
    void text(const std::string& value) {
        int code = currentDict.find(value);
        if (code >= 0) {
            word(ADO_CODE_BIT + static_cast<uint32_t>(code));
            return;
        }
        word(static_cast<uint32_t>(value.size()));
        if (!value.empty()) std::memcpy(m_at, value.data(), value.size());
        m_at += value.size();
    }
    uint8_t* position() const { return m_at; }

private:
    uint8_t* m_at;
};

}  // namespace

uint64_t ADObject::serializedSize() {
    deserialize(false);
    uint64_t size = ADO_HEADER_SIZE;
    for (const auto& [name, attribute] : attributes()) size += attribute.serializedSize();
    return size;
}

std::unique_ptr<ADSerializer> ADObject::buildSerialized() {
    const uint64_t size = serializedSize();
    ADObjectImpl& o = *get();
    const uint64_t count = o.m_attributes.size();
    const uint64_t total = size + 4 * count;
    void* buffer = std::malloc(total);
    if (buffer == nullptr) throw std::bad_alloc();
    auto serializer = std::make_unique<ADSerializer>(total, buffer, true);
    uint8_t* header = serializer->advance(ADO_HEADER_SIZE);
    std::memset(header, 0, ADO_HEADER_SIZE);
    putLE32(header, static_cast<uint32_t>(o.m_acquired));
    std::memcpy(header + 4, o.m_guid.data(), 16);
    if (o.m_usn == 0 && attributeExists("uSNChanged", true)) o.m_usn = (*this)["uSNChanged"].toInt64();
    const uint64_t usn = static_cast<uint64_t>(o.m_usn);
    putLE32(header + 20, static_cast<uint32_t>(usn));
    putLE32(header + 24, static_cast<uint32_t>(usn >> 32));
    putLE32(header + 28, o.m_indexed ? 1u : 0u);
    putLE32(header + 32, static_cast<uint32_t>(count));
    uint8_t* table = header + ADO_HEADER_SIZE;
    ImageWriter out(table + 4 * count);
    uint64_t slot = 0;
    for (auto& [name, attribute] : o.m_attributes) {
        putLE32(table + 4 * slot++, static_cast<uint32_t>(out.position() - serializer->m_buffer));
        out.text(name);
        out.word(static_cast<uint32_t>(attribute.m_values.size()));
        for (const std::string& value : attribute.m_values) out.text(value);
        attribute.m_serialized = true;
    }
    return serializer;
}

bool ADObject::serializedIsCurrent() {
    bool current = true;
    for (const auto& [name, attribute] : attributes()) {
        if (!attribute.m_serialized) {
            current = false;
            break;
        }
    }
    deserialize(false);
    return current;
}

ADSerializer* ADObject::getSerialized() {
    checkNullObject(*this);
    ADObjectImpl& o = *get();
    if (o.m_serializer) {
        if (serializedIsCurrent()) return o.m_serializer.get();
        o.m_serializer.reset();
    }
    o.m_serializer = buildSerialized();
    o.m_deserialized = true;
    return o.m_serializer.get();
}

}  // namespace vexo
