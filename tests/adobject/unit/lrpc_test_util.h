// Helpers of the directory-object tests: byte-image builders, record
// capture, and a switch for the two attribute-reading paths.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "runtime/log.h"
#include "runtime/log_destination.h"

namespace vexo::test {

// Little-endian image bytes, built field by field.
class ImageBytes {
public:
    ImageBytes& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    ImageBytes& u64(uint64_t v) {
        u32(static_cast<uint32_t>(v));
        return u32(static_cast<uint32_t>(v >> 32));
    }
    ImageBytes& raw(const std::string& s) {
        m_bytes.insert(m_bytes.end(), s.begin(), s.end());
        return *this;
    }
    ImageBytes& inlineText(const std::string& s) { return u32(static_cast<uint32_t>(s.size())).raw(s); }
    ImageBytes& code(uint32_t position) { return u32(0x80000000u + position); }
    ImageBytes& header(uint32_t acquired, uint64_t usn, uint32_t flags, uint32_t count) {
        u32(acquired);
        for (int i = 0; i < 16; ++i) m_bytes.push_back(static_cast<uint8_t>(i + 1));
        return u64(usn).u32(flags).u32(count);
    }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }
    std::size_t size() const { return m_bytes.size(); }
    // A malloc'd copy for an owning object.
    void* copy() const {
        void* p = std::malloc(m_bytes.empty() ? 1 : m_bytes.size());
        if (!m_bytes.empty()) std::memcpy(p, m_bytes.data(), m_bytes.size());
        return p;
    }
    ADObject object() const { return ADObject(m_bytes.size(), copy(), true, nullptr); }

private:
    std::vector<uint8_t> m_bytes;
};

inline std::string bytesOf(const ADSerializer& s) {
    return std::string(reinterpret_cast<const char*>(s.buffer()), s.size());
}

// Object over a copy of an image given as bytes.
inline ADObject objectOver(const std::string& image) {
    void* p = std::malloc(image.empty() ? 1 : image.size());
    if (!image.empty()) std::memcpy(p, image.data(), image.size());
    return ADObject(image.size(), p, true, nullptr);
}

// Collects records of "lrpc.adobject" at DEBUG while alive.
class AdRecords {
public:
    AdRecords() : m_previous(setMessageWriter(&AdRecords::write)) {
        records().clear();
        getLogger("lrpc.adobject")->setOutputLevel(Logger::DEBUG);
    }
    ~AdRecords() {
        getLogger("lrpc.adobject")->setOutputLevel(Logger::INHERIT);
        setMessageWriter(m_previous);
    }
    AdRecords(const AdRecords&) = delete;
    AdRecords& operator=(const AdRecords&) = delete;
    static std::vector<std::string>& records() {
        static std::vector<std::string> all;
        return all;
    }
    static std::size_t count(const std::string& text) {
        std::size_t n = 0;
        for (const auto& r : records()) n += r.find(text) != std::string::npos ? 1 : 0;
        return n;
    }

private:
    static void write(int, const char* text) { records().push_back(text); }
    MessageWriter m_previous;
};

// Sets GOFAST1 for a scope.
class FastSwitch {
public:
    explicit FastSwitch(int value) : m_saved(GOFAST1) { GOFAST1 = value; }
    ~FastSwitch() { GOFAST1 = m_saved; }

private:
    int m_saved;
};

}  // namespace vexo::test
