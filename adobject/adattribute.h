// One named, multi-valued attribute of a directory object. Every value is a
// text: numbers as decimal text, booleans as "TRUE"/"FALSE", times as the
// directory's generalized time. Marks: dirty (changed in memory) and
// serialized (the values are those of the object's byte image).
#pragma once

#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <list>
#include <string>

namespace vexo {

class ADSerializer;

using ADValues = std::list<std::string>;

class ADAttribute {
public:
    ADAttribute() = default;
    // An empty attribute named name (lower-case name set).
    explicit ADAttribute(const std::string& name);
    // That name's values out of a byte image, without reading the rest.
    ADAttribute(ADSerializer& serializer, const std::string& name);

    // Readers of the first value; SystemException "ADAttribute '%s' is
    // empty" (rc 1) without a value.
    int toInt() const;
    uint32_t toUInt() const;
    void toInt64(int64_t& out) const;
    int64_t toInt64() const;
    bool toBool() const;
    time_t toTime() const;
    operator std::string() const;

    void add(const std::string& value, bool dirty, bool serialized);
    void add(const char* value, bool dirty, bool serialized) { add(std::string(value), dirty, serialized); }
    void add(const std::string& value);
    void add(const char* value) { add(std::string(value)); }
    void add(int value, bool dirty, bool serialized);
    void add(bool value, bool dirty, bool serialized);
    void add(const ADValues& values);
    ADAttribute& append(const ADValues& values);
    // Items of a comma-separated text, trimmed; empty items are skipped.
    void addList(const std::string& text, bool dirty, bool serialized);

    // Each replaces the values, sets dirty and clears serialized.
    ADAttribute& operator=(const std::string& value);
    ADAttribute& operator=(const char* value);
    ADAttribute& operator=(int value);
    ADAttribute& operator=(unsigned int value);
    ADAttribute& operator=(int64_t value);
    ADAttribute& operator=(bool value);
    ADAttribute& operator=(const ADValues& values);
    ADAttribute& operator=(const ADAttribute&) = default;
    ADAttribute& operator=(ADAttribute&&) = default;
    ADAttribute(const ADAttribute&) = default;
    ADAttribute(ADAttribute&&) = default;

    // Same values in the same order; names and marks are not compared.
    bool operator==(const ADAttribute& other) const;

    // Bytes of this attribute's entry in the byte image.
    uint64_t serializedSize() const;

    // One line: name, marks, ":" and the values joined by ",".
    void dump() const;
    void dump(std::ostream& os) const;

    bool empty() const noexcept { return m_values.empty(); }
    std::size_t size() const noexcept { return m_values.size(); }
    const std::string& name() const noexcept { return m_name; }

    ADValues m_values;
    bool m_dirty = false;
    bool m_serialized = false;
    std::string m_name;
    std::string m_lowerName;
    bool m_truncated = false;

private:
    const std::string& first() const;
    void replace(std::string value);
};

// Attribute names whose values are times in seconds (shown as times in dumps).
bool isTimeAttribute(const std::string& name);

}  // namespace vexo
