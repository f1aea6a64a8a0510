/*
 * Decodes three KDC structures with a cursor that moves forward over borrowed bytes. Each element
 * read yields a narrower window over its contents, so nested readers cannot run past the element
 * that encloses them. The decode functions share one sequence loop and differ in the entry reader
 * they pass to it. Strings are copied out, so the results do not depend on the input buffer
 * afterwards.
 */
#include "krb5/krb5ext/der_reader.h"

namespace vexo::krb5ext {

namespace {

constexpr uint8_t TAG_INTEGER = 0x02;
constexpr uint8_t TAG_OCTET_STRING = 0x04;
constexpr uint8_t TAG_GENERAL_STRING = 0x1b;
constexpr uint8_t TAG_SEQUENCE = 0x30;

// Context class plus the constructed bit: n = 1 gives 0xa1. It holds for n up to 30; 31 would
// collide with the multi-byte form that next() refuses.
constexpr uint8_t contextTag(int n) { return static_cast<uint8_t>(0xa0 | n); }

// A window over bytes that an enclosing element holds.
class Der {
public:
    Der(const uint8_t* bytes, size_t length) : m_p(bytes), m_left(length) {}

    bool empty() const { return m_left == 0; }

    // The next element: its tag and a window over its contents. False on
    // a malformed header or a length beyond this window.
    bool next(uint8_t& tag, Der& contents)
    {
        if (m_left < 2) {
            return false;
        }
        tag = m_p[0];
        if ((tag & 0x1f) == 0x1f) {
            return false;  // multi-byte tag numbers: nothing here uses them
        }
        size_t length = m_p[1];
        size_t header = 2;
        // With the high bit set, the low seven bits count the length bytes that follow: 82 01 00
        // gives count 2, length 256 and header 4.
        if (length & 0x80) {
            const size_t count = length & 0x7f;
            if (count == 0 || count > 4 || m_left < 2 + count) {
                return false;  // indefinite or absurd lengths
            }
            length = 0;
            for (size_t i = 0; i < count; ++i) {
                length = (length << 8) | m_p[2 + i];
            }
            header += count;
        }
        // The subtraction cannot wrap, because m_left was checked to be at least the header size;
        // adding header to length instead could overflow where size_t has 32 bits.
        if (length > m_left - header) {
            return false;
        }
        contents = Der(m_p + header, length);
        m_p += header + length;
        m_left -= header + length;
        return true;
    }

    // The next element, which must carry this tag.
    bool expect(uint8_t wanted, Der& contents)
    {
        uint8_t tag = 0;
        return next(tag, contents) && tag == wanted;
    }

    // Whether the next element carries this tag (nothing consumed).
    bool peek(uint8_t wanted) const { return m_left > 0 && m_p[0] == wanted; }

    const uint8_t* data() const { return m_p; }
    size_t size() const { return m_left; }

private:
    const uint8_t* m_p;
    size_t m_left;
};

bool readInt32(Der& outer, int32_t& value)
{
    Der contents(nullptr, 0);
    if (!outer.expect(TAG_INTEGER, contents) || contents.size() == 0 || contents.size() > 4) {
        return false;
    }
    const uint8_t* p = contents.data();
    // Starting from all ones sign-extends short negative values: ff 7f becomes 0xffffff7f, which
    // is -129, while 00 80 gives 128.
    uint32_t v = (p[0] & 0x80) ? 0xffffffffu : 0u;
    for (size_t i = 0; i < contents.size(); ++i) {
        v = (v << 8) | p[i];
    }
    value = static_cast<int32_t>(v);
    return true;
}

// [n] INTEGER
bool readTaggedInt(Der& outer, int n, int32_t& value)
{
    Der wrapped(nullptr, 0);
    // The last test refuses extra bytes after the integer inside the wrapper.
    return outer.expect(contextTag(n), wrapped) && readInt32(wrapped, value) && wrapped.empty();
}

// [n] <string type>
bool readTaggedString(Der& outer, int n, uint8_t stringTag, std::string& value)
{
    Der wrapped(nullptr, 0);
    Der contents(nullptr, 0);
    if (!outer.expect(contextTag(n), wrapped) || !wrapped.expect(stringTag, contents) || !wrapped.empty()) {
        return false;
    }
    value.assign(reinterpret_cast<const char*>(contents.data()), contents.size());
    return true;
}

// Both fields are required and in this order: a1 03 02 01 13 a2 02 04 00 gives type 19 with an
// empty value.
bool readPaData(Der& element, PaData& pa)
{
    // padata-type [1] Int32, padata-value [2] OCTET STRING
    return readTaggedInt(element, 1, pa.type) && readTaggedString(element, 2, TAG_OCTET_STRING, pa.value) &&
           element.empty();
}

bool readEtypeEntry(Der& element, bool second, EtypeInfoEntry& entry)
{
    if (!readTaggedInt(element, 0, entry.etype)) {
        return false;
    }
    if (element.peek(contextTag(1))) {
        // Keeps an absent salt apart from one that is present but empty.
        entry.hasSalt = true;
        if (!readTaggedString(element, 1, second ? TAG_GENERAL_STRING : TAG_OCTET_STRING, entry.salt)) {
            return false;
        }
    }
    // The parameters are checked for form and then discarded. In the older structure this field is
    // not accepted, so it is left over and fails the final empty() test.
    if (second && element.peek(contextTag(2))) {
        std::string params;
        if (!readTaggedString(element, 2, TAG_OCTET_STRING, params)) {
            return false;
        }
    }
    return element.empty();
}

// SEQUENCE OF SEQUENCE {...}, the whole input and nothing after it.
template <typename Entry, typename ReadEntry>
bool readSequenceOf(const uint8_t* bytes, size_t length, std::vector<Entry>& out, ReadEntry readEntry)
{
    out.clear();
    if (bytes == nullptr) {
        return false;
    }
    Der input(bytes, length);
    Der list(nullptr, 0);
    if (!input.expect(TAG_SEQUENCE, list) || !input.empty()) {
        return false;
    }
    // Entries gather in a local vector, so a bad element late in the list leaves out empty rather
    // than half filled. An empty sequence, 30 00, succeeds with no entries.
    std::vector<Entry> entries;
    // Each successful expect() consumes at least two bytes, so the loop ends.
    while (!list.empty()) {
        Der element(nullptr, 0);
        Entry entry;
        if (!list.expect(TAG_SEQUENCE, element) || !readEntry(element, entry)) {
            return false;
        }
        entries.push_back(std::move(entry));
    }
    out = std::move(entries);
    return true;
}

}  // namespace

bool decodeMethodData(const uint8_t* bytes, size_t length, std::vector<PaData>& out)
{
    return readSequenceOf(bytes, length, out, readPaData);
}

bool decodeEtypeInfo(const uint8_t* bytes, size_t length, std::vector<EtypeInfoEntry>& out)
{
    return readSequenceOf(bytes, length, out,
                          [](Der& element, EtypeInfoEntry& entry) { return readEtypeEntry(element, false, entry); });
}

bool decodeEtypeInfo2(const uint8_t* bytes, size_t length, std::vector<EtypeInfoEntry>& out)
{
    return readSequenceOf(bytes, length, out,
                          [](Der& element, EtypeInfoEntry& entry) { return readEtypeEntry(element, true, entry); });
}

}  // namespace vexo::krb5ext
