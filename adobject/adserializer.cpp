#include "adobject/adserializer.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <ostream>

#include "adobject/adattribute.h"
#include "adobject/adobject_errors.h"
#include "adobject/stringdict.h"
#include "runtime/safe_util.h"

namespace vexo {

namespace {

constexpr uint64_t OFF_ACQUIRED = 0;
constexpr uint64_t OFF_GUID = 4;
constexpr uint64_t OFF_USN = 20;
constexpr uint64_t OFF_FLAGS = 28;
constexpr uint64_t OFF_COUNT = 32;

constexpr const char* CORRUPTION = " in serialized object, size:%ld. Potential cache corruption or shared "
                                   "library and agent version mismatch.";

}  // namespace

void throwBadLength(int64_t length, uint64_t size) {
    std::string format = std::string("Bad length value %d") + CORRUPTION;
    throwAdObjectError<BadDataException>(__LINE__, -1, format.c_str(), static_cast<int>(length), static_cast<long>(size));
}

void throwBadIndex(int64_t index) {
    std::string format = std::string("Bad index value %d") + CORRUPTION;
    throwAdObjectError<BadDataException>(__LINE__, -1, format.c_str(), static_cast<int>(index),
                                         static_cast<long>(currentDict.size()));
}

void throwBadOffset(uint64_t offset, uint64_t size) {
    std::string format = std::string("Bad offset value %ld") + CORRUPTION;
    throwAdObjectError<BadDataException>(__LINE__, -1, format.c_str(), static_cast<long>(offset), static_cast<long>(size));
}

ADSerializer::ADSerializer(uint64_t size, void* buffer, bool owned)
    : m_size(buffer == nullptr ? 0 : size),
      m_buffer(static_cast<uint8_t*>(buffer)),
      m_cursor(static_cast<uint8_t*>(buffer)),
      m_owned(owned) {}

ADSerializer::~ADSerializer() {
    if (m_owned) std::free(m_buffer);
}

uint8_t* ADSerializer::advance(uint64_t n) {
    uint64_t at = cursorOffset();
    if (n > m_size - at) throwBadLength(static_cast<int64_t>(n), m_size);
    uint8_t* p = m_cursor;
    m_cursor += n;
    return p;
}

int32_t ADSerializer::readInt() {
    if (m_size - cursorOffset() < 4) throwBadLength(4, m_size);
    int32_t value = static_cast<int32_t>(getLE32(m_cursor));
    m_cursor += 4;
    return value;
}

std::string ADSerializer::readString(const StringArray& dictionary) {
    uint32_t word = static_cast<uint32_t>(readInt());
    if (word & ADO_CODE_BIT) {
        uint32_t index = word - ADO_CODE_BIT;
        if (index >= static_cast<uint32_t>(dictionary.size())) throwBadIndex(index);
        return dictionary.at(static_cast<int>(index));
    }
    if (word > m_size - cursorOffset()) throwBadLength(word, m_size);
    std::string text(reinterpret_cast<const char*>(m_cursor), word);
    m_cursor += word;
    return text;
}

void ADSerializer::seek(uint64_t offset) {
    if (offset > m_size) throwBadOffset(offset, m_size);
    m_cursor = m_buffer + offset;
}

int32_t ADSerializer::valueCountAt(const uint8_t* position) const {
    uint64_t at = offsetOf(position);
    if (at > m_size || m_size - at < 4) throwBadLength(4, m_size);
    return static_cast<int32_t>(getLE32(position));
}

void ADSerializer::readValues(const uint8_t*& position, ADAttribute* target) const {
    uint64_t at = offsetOf(position);
    int32_t count = valueCountAt(position);
    at += 4;
    for (int32_t i = 0; i < count; ++i) {
        if (m_size - at < 4) throwBadLength(4, m_size);
        uint32_t word = getLE32(m_buffer + at);
        at += 4;
        std::string value;
        if (word & ADO_CODE_BIT) {
            value = currentDict.at(static_cast<int>(word - ADO_CODE_BIT));
        } else {
            if (word > m_size - at) throwBadLength(word, m_size);
            value.assign(reinterpret_cast<const char*>(m_buffer + at), word);
            at += word;
        }
        if (target != nullptr) target->add(value, false, true);
    }
    position = m_buffer + at;
}

uint64_t ADSerializer::endOfValues(uint64_t position) const {
    const uint8_t* p = m_buffer + position;
    readValues(p, nullptr);
    return offsetOf(p);
}

uint64_t ADSerializer::headerField(uint64_t offset, unsigned width) const {
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i)
        if (offset + i < m_size) value |= uint64_t(m_buffer[offset + i]) << (8 * i);
    return value;
}

uint32_t ADSerializer::getAcquired() const { return static_cast<uint32_t>(headerField(OFF_ACQUIRED, 4)); }

void ADSerializer::setAcquired(uint32_t when) {
    if (m_size >= ADO_HEADER_SIZE) putLE32(m_buffer + OFF_ACQUIRED, when);
}

GuidBytes ADSerializer::getGuid() const {
    GuidBytes guid;
    for (unsigned i = 0; i < 16; ++i) guid.b[i] = static_cast<uint8_t>(headerField(OFF_GUID + i, 1));
    return guid;
}

int64_t ADSerializer::getUsn() const { return static_cast<int64_t>(headerField(OFF_USN, 8)); }

bool ADSerializer::isIndexed() const { return (headerField(OFF_FLAGS, 4) & 1u) != 0; }

void ADSerializer::setIndexed(bool indexed) {
    if (m_size < ADO_HEADER_SIZE) return;
    uint32_t flags = getLE32(m_buffer + OFF_FLAGS);
    flags = indexed ? (flags | 1u) : (flags & ~1u);
    putLE32(m_buffer + OFF_FLAGS, flags);
}

uint32_t ADSerializer::getCount() const { return static_cast<uint32_t>(headerField(OFF_COUNT, 4)); }

uint64_t ADSerializer::entriesStart() const {
    if (m_size < ADO_HEADER_SIZE) throwBadLength(static_cast<int64_t>(ADO_HEADER_SIZE), m_size);
    uint64_t table = 4 * uint64_t(getCount());
    if (table > m_size - ADO_HEADER_SIZE) throwBadLength(static_cast<int64_t>(table), m_size);
    return ADO_HEADER_SIZE + table;
}

uint32_t ADSerializer::slotOffset(uint64_t slotIndex) const {
    return getLE32(m_buffer + ADO_HEADER_SIZE + 4 * slotIndex);
}

const uint8_t* ADSerializer::nameAt(uint32_t offset, uint64_t& length) const {
    uint64_t start = entriesStart();
    if (offset < start || offset >= m_size) throwBadOffset(offset, m_size);
    if (m_size - offset < 4) throwBadLength(4, m_size);
    uint32_t word = getLE32(m_buffer + offset);
    if (word & ADO_CODE_BIT) {
        const std::string& name = currentDict.at(static_cast<int>(word - ADO_CODE_BIT));
        length = name.size();
        return reinterpret_cast<const uint8_t*>(name.data());
    }
    if (word > m_size - offset - 4) throwBadLength(word, m_size);
    length = word;
    return m_buffer + offset + 4;
}

uint8_t* ADSerializer::findOffset(const std::string& name) const {
    entriesStart();
    const uint64_t count = getCount();
    const auto* key = reinterpret_cast<const uint8_t*>(name.data());
    auto less = [&](uint64_t slot) {  // entry name < key
        uint64_t length = 0;
        const uint8_t* probe = nameAt(slotOffset(slot), length);
        uint64_t common = length < name.size() ? length : name.size();
        int c = common == 0 ? 0 : std::memcmp(probe, key, common);
        return c < 0 || (c == 0 && length < name.size());
    };
    uint64_t low = 0, high = count;
    while (low < high) {
        uint64_t mid = low + (high - low) / 2;
        if (less(mid))
            low = mid + 1;
        else
            high = mid;
    }
    if (low >= count) return nullptr;
    uint64_t length = 0;
    const uint8_t* found = nameAt(slotOffset(low), length);
    if (length != name.size() || (length != 0 && std::memcmp(found, key, length) != 0)) return nullptr;
    return m_buffer + ADO_HEADER_SIZE + 4 * low;
}

uint8_t* ADSerializer::findEntry(const std::string& name) const {
    uint8_t* slot = findOffset(name);
    return slot == nullptr ? nullptr : m_buffer + getLE32(slot);
}

uint8_t* ADSerializer::valuesOf(const uint8_t* entry) const {
    if (entry == nullptr) return nullptr;
    uint64_t offset = offsetOf(entry);
    if (offset > UINT32_MAX) throwBadOffset(offset, m_size);
    uint64_t length = 0;
    nameAt(static_cast<uint32_t>(offset), length);
    uint32_t word = getLE32(entry);
    return const_cast<uint8_t*>(entry) + 4 + ((word & ADO_CODE_BIT) ? 0 : word);
}

uint8_t* ADSerializer::findValues(const std::string& name) const { return valuesOf(findEntry(name)); }

bool ADSerializer::removeAttribute(const std::string& name) {
    uint8_t* slot = findOffset(name);
    if (slot == nullptr) return false;
    const uint64_t count = getCount();
    const uint64_t slotIndex = (offsetOf(slot) - ADO_HEADER_SIZE) / 4;
    const uint64_t tableEnd = ADO_HEADER_SIZE + 4 * count;
    const uint64_t entry = getLE32(slot);
    const uint64_t end = endOfValues(offsetOf(valuesOf(m_buffer + entry)));
    const uint64_t length = end - entry;
    // Every slot must point into the entries, and the later ones behind the
    // removed entry, or the offsets below would be corrupted.
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t offset = slotOffset(i);
        if (offset < tableEnd || offset > m_size || (i > slotIndex && offset < end))
            throwBadOffset(offset, m_size);
    }
    std::memmove(m_buffer + entry, m_buffer + end, m_size - end);
    m_size -= length;
    for (uint64_t i = slotIndex; i + 1 < count; ++i)
        putLE32(m_buffer + ADO_HEADER_SIZE + 4 * i, static_cast<uint32_t>(slotOffset(i + 1) - length));
    putLE32(m_buffer + OFF_COUNT, static_cast<uint32_t>(count - 1));
    const uint64_t newTableEnd = tableEnd - 4;
    std::memmove(m_buffer + newTableEnd, m_buffer + tableEnd, m_size - tableEnd);
    m_size -= 4;
    for (uint64_t i = 0; i + 1 < count; ++i)
        putLE32(m_buffer + ADO_HEADER_SIZE + 4 * i, slotOffset(i) - 4);
    uint64_t cursor = cursorOffset();
    m_cursor = m_buffer + (cursor > m_size ? m_size : cursor);
    return true;
}

void ADSerializer::dump(const ADSerializer* serializer) { dump(serializer, std::cout); }

void ADSerializer::dump(const ADSerializer* serializer, std::ostream& os) {
    if (serializer == nullptr) {
        os << "null ADSerializer\n";
        return;
    }
    if (serializer->m_buffer == nullptr) {
        os << "No Serialized Data\n";
        return;
    }
    const ADSerializer& s = *serializer;
    os << "Serialized Data\n";
    uint64_t at = ADO_HEADER_SIZE;
    if (s.m_size >= ADO_HEADER_SIZE) {
        os << "  ADOHeader:\n"
           << "    m_acquired: " << s.getAcquired() << "\n"
           << "    m_guid: " << guidToHex(s.getGuid()) << "\n"
           << "    m_usn: " << s.getUsn() << "\n"
           << "    isIndexed: " << (s.isIndexed() ? "1" : "0") << "\n";
        at = ADO_HEADER_SIZE + 4 * uint64_t(s.getCount());
    }
    auto& reader = const_cast<ADSerializer&>(s);
    while (at < s.m_size) {
        if (s.m_size - at < 4) throwBadLength(4, s.m_size);
        uint32_t word = getLE32(s.m_buffer + at);
        at += 4;
        if (word == 0) {
            os << "truncated serializer at " << (s.m_size - at) << " bytes\n";
            return;
        }
        std::string name;
        if (word & ADO_CODE_BIT) {
            name = currentDict.at(static_cast<int>(word - ADO_CODE_BIT));
        } else {
            if (word > s.m_size - at) throwBadLength(word, s.m_size);
            name.assign(reinterpret_cast<const char*>(s.m_buffer + at), word);
            at += word;
        }
        ADAttribute attribute(reader, name);
        os << "  ";
        attribute.dump(os);
        at = s.endOfValues(at);
    }
}

}  // namespace vexo
