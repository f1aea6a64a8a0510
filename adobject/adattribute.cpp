#include "adobject/adattribute.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iostream>
#include <ostream>

#include "adobject/adobject_constants.h"
#include "adobject/adobject_errors.h"
#include "adobject/adserializer.h"
#include "adobject/secret_attributes.h"
#include "adobject/stringdict.h"
#include "runtime/safe_util.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

constexpr std::array<std::string_view, 7> TIME_ATTRIBUTES = {
    "_MembershipAcquired",   "_UnixMembershipAcquired",       "_ObjectExpireTime", "_MSPAMTGTExpireTime",
    "_pACFromUserExpireTime", "_groupSidListPkinitExpireTime", "_hashTimestamp",
};

[[noreturn]] void throwNotUtc(const std::string& name, const std::string& text) {
    throwAdObjectError<SystemException>(__LINE__, 1, "ADAttribute '%s' is not a UTC time, time value is %s ", name.c_str(),
                                        text.c_str());
}

std::string timeText(const std::string& value) {
    long seconds = 0;
    stringToLong(seconds, value);
    time_t when = seconds;
    struct tm local {};
    if (localtime_r(&when, &local) == nullptr) return {};
    char text[50];
    std::size_t n = std::strftime(text, sizeof text, "%c", &local);
    return std::string(text, n);
}

}  // namespace

bool isTimeAttribute(const std::string& name) {
    return std::find(TIME_ATTRIBUTES.begin(), TIME_ATTRIBUTES.end(), name) != TIME_ATTRIBUTES.end();
}

ADAttribute::ADAttribute(const std::string& name) : m_name(name), m_lowerName(toLower(name)) {}

ADAttribute::ADAttribute(ADSerializer& serializer, const std::string& name) : ADAttribute(name) {
    const uint8_t* p = serializer.findValues(name);
    if (p != nullptr && serializer.valueCountAt(p) != 0) {
        serializer.readValues(p, this);
        m_serialized = true;
        m_dirty = false;
    }
}

const std::string& ADAttribute::first() const {
    if (m_values.empty()) throwAdObjectError<SystemException>(__LINE__, 1, "ADAttribute '%s' is empty", m_name.c_str());
    return m_values.front();
}

int ADAttribute::toInt() const { return static_cast<int>(std::strtol(first().c_str(), nullptr, 10)); }

uint32_t ADAttribute::toUInt() const { return static_cast<uint32_t>(stringToULong(first().c_str())); }

void ADAttribute::toInt64(int64_t& out) const {
    long value = 0;
    stringToLong(value, first());
    out = value;
}

int64_t ADAttribute::toInt64() const {
    int64_t value = 0;
    toInt64(value);
    return value;
}

bool ADAttribute::toBool() const { return toUpper(first()) == AD_TRUE; }

time_t ADAttribute::toTime() const {
    std::string text = first();
    if (text.size() != 17) throwNotUtc(m_name, text);
    for (std::size_t pos : {4, 7, 10, 13, 16}) text.insert(pos, 1, ':');
    struct tm fields {};
    const char* end = strptime(text.c_str(), "%Y:%m:%d:%H:%M:%S.0Z", &fields);
    if (end == nullptr || *end != '\0') throwNotUtc(m_name, text);
    // The fields are UTC; timegm stays right where a zone's offset changed.
    time_t result = timegm(&fields);
    if (result < 0) throwNotUtc(m_name, text);
    return result;
}

ADAttribute::operator std::string() const { return first(); }

void ADAttribute::add(const std::string& value, bool dirty, bool serialized) {
    m_dirty = dirty;
    m_serialized = serialized;
    m_values.push_back(value);
}

void ADAttribute::add(const std::string& value) {
    if (value.empty()) return;
    m_values.push_back(value);
    m_dirty = true;
    m_serialized = false;
}

void ADAttribute::add(int value, bool dirty, bool serialized) { add(std::to_string(value), dirty, serialized); }

void ADAttribute::add(bool value, bool dirty, bool serialized) {
    add(std::string(value ? AD_TRUE : AD_FALSE), dirty, serialized);
}

void ADAttribute::add(const ADValues& values) {
    m_values.insert(m_values.end(), values.begin(), values.end());
    m_dirty = true;
    m_serialized = false;
}

ADAttribute& ADAttribute::append(const ADValues& values) {
    if (!values.empty()) add(values);
    return *this;
}

void ADAttribute::addList(const std::string& text, bool dirty, bool serialized) {
    std::string rest = text;
    while (!rest.empty()) {
        std::size_t comma = rest.find(',');
        std::string item = rest.substr(0, comma);
        rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
        item = trim(item);
        if (!item.empty()) add(item, dirty, serialized);
    }
}

void ADAttribute::replace(std::string value) {
    m_values.clear();
    if (!value.empty()) m_values.push_back(std::move(value));
    m_dirty = true;
    m_serialized = false;
}

ADAttribute& ADAttribute::operator=(const std::string& value) {
    replace(value);
    return *this;
}

ADAttribute& ADAttribute::operator=(const char* value) {
    replace(value == nullptr ? std::string() : std::string(value));
    return *this;
}

ADAttribute& ADAttribute::operator=(int value) {
    replace(std::to_string(value));
    return *this;
}

ADAttribute& ADAttribute::operator=(unsigned int value) {
    replace(std::to_string(value));
    return *this;
}

ADAttribute& ADAttribute::operator=(int64_t value) {
    replace(longToString(static_cast<long>(value)));
    return *this;
}

ADAttribute& ADAttribute::operator=(bool value) {
    replace(std::string(value ? AD_TRUE : AD_FALSE));
    return *this;
}

ADAttribute& ADAttribute::operator=(const ADValues& values) {
    m_values = values;
    m_dirty = true;
    m_serialized = false;
    return *this;
}

bool ADAttribute::operator==(const ADAttribute& other) const { return m_values == other.m_values; }

uint64_t ADAttribute::serializedSize() const {
    uint64_t size = 8;
    if (currentDict.find(m_name) < 0) size += m_name.size();
    for (const std::string& value : m_values) {
        size += 4;
        if (currentDict.find(value) < 0) size += value.size();
    }
    return size;
}

void ADAttribute::dump() const { dump(std::cout); }

void ADAttribute::dump(std::ostream& os) const {
    os << m_name;
    if (m_dirty && m_serialized)
        os << "(ds)";
    else if (m_dirty)
        os << "(d)";
    else if (m_serialized)
        os << "(s)";
    os << ":";
    const bool secret = isSecretAttribute(m_name);
    const bool timed = isTimeAttribute(m_name);
    bool firstValue = true;
    for (const std::string& value : m_values) {
        if (!firstValue) os << ",";
        firstValue = false;
        if (timed) {
            std::string when = timeText(value);
            if (!when.empty()) os << when << " ";
        }
        os << (secret ? hiddenValueText(value) : printableOrHex(value));
    }
    os << std::endl;
}

}  // namespace vexo
