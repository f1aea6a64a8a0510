// The KCM request and reply records: big-endian integers, names ended by a
// zero byte, length-prefixed data, principals, keys, credentials (plain and
// tagged) and UUIDs. The writer builds requests from library structures;
// the reader decodes outside bytes into plain values and never trusts a
// length or count. Shared by our KCM client and the KCM stand-in service
// (platform/kcm/), which also needs the reverse direction.
#pragma once

extern "C" {
#include <et/com_err.h>
}
#include <krb5.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vexo::kcm {

// Operation codes of the protocol.
enum Op : uint16_t {
    OP_GEN_NEW = 3,
    OP_INITIALIZE = 4,
    OP_DESTROY = 5,
    OP_STORE = 6,
    OP_RETRIEVE = 7,
    OP_GET_PRINCIPAL = 8,
    OP_GET_CRED_UUID_LIST = 9,
    OP_GET_CRED_BY_UUID = 10,
    OP_REMOVE_CRED = 11,
    OP_SET_FLAGS = 12,
    OP_CHOWN = 13,
    OP_GET_CACHE_UUID_LIST = 18,
    OP_GET_CACHE_BY_UUID = 19,
    OP_GET_DEFAULT_CACHE = 20,
    OP_GET_OWNER_INFO = 30,
};

constexpr uint8_t VERSION_MAJOR = 2;
constexpr uint8_t VERSION_MINOR = 0;

// The reader allocates no more than this for one item.
constexpr uint32_t ALLOC_LIMIT = 0x1FFFFFFF;
// Decoding failures (the marshalling layer's codes): the bytes end inside
// an item, or a length or count is beyond ALLOC_LIMIT.
constexpr krb5_error_code ERR_SHORT = -1980176635;
constexpr krb5_error_code ERR_TOO_BIG = -1980176631;

// Bits of a tagged credential's mask: which optional fields follow.
enum TagMask : int32_t {
    TAG_CLIENT = 0x01,
    TAG_SERVER = 0x02,
    TAG_KEYBLOCK = 0x04,
    TAG_TICKET = 0x08,
    TAG_SECOND_TICKET = 0x10,
    TAG_AUTHDATA = 0x20,
    TAG_ADDRESSES = 0x40,
};

using Uuid = std::array<uint8_t, 16>;
using Bytes = std::vector<uint8_t>;

// Decoded values (what the reader gives).
struct Principal {
    int32_t type = 0;
    Bytes realm;
    std::vector<Bytes> components;
};
// Equal realm and components; the name type does not count.
bool samePrincipal(const Principal& a, const Principal& b);

struct Typed {
    int16_t type = 0;
    Bytes contents;
};

struct Creds {
    Principal client;
    Principal server;
    bool hasClient = false;
    bool hasServer = false;
    Typed key;
    int32_t authtime = 0, starttime = 0, endtime = 0, renewTill = 0;
    uint8_t isSkey = 0;
    int32_t ticketFlags = 0;
    std::vector<Typed> addresses;
    std::vector<Typed> authdata;
    Bytes ticket;
    Bytes secondTicket;
    ~Creds();  // key and tickets zeroed
};

// A growable request buffer: 1024 bytes at first; a write that does not fit
// grows it to twice the needed size while that stays below 4096, else to
// exactly the needed size. Its bytes are zeroed before release. Writers
// return 0, ENOMEM, or EINVAL for a field with a length but no bytes.
class Writer {
public:
    Writer();
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // 02 00 and the operation code.
    krb5_error_code header(uint16_t op);
    krb5_error_code int8(uint8_t value);
    krb5_error_code int16(uint16_t value);
    krb5_error_code int32(uint32_t value);
    krb5_error_code bytes(const void* data, size_t length);
    krb5_error_code name(const std::string& name);
    krb5_error_code data(const krb5_data& data);
    krb5_error_code data(const Bytes& data);
    krb5_error_code principal(krb5_const_principal principal);
    krb5_error_code principal(const Principal& principal);
    krb5_error_code keyblock(const krb5_keyblock& key);
    krb5_error_code times(const krb5_ticket_times& times);
    krb5_error_code addresses(krb5_address* const* list);
    krb5_error_code authdata(krb5_authdata* const* list);
    krb5_error_code creds(const krb5_creds& creds);
    krb5_error_code taggedCreds(const krb5_creds& creds);
    krb5_error_code uuid(const Uuid& uuid);

    const uint8_t* begin() const { return m_buffer; }
    size_t size() const { return m_length; }
    size_t capacity() const { return m_capacity; }
    Bytes toBytes() const { return Bytes(m_buffer, m_buffer + m_length); }

private:
    krb5_error_code reserve(size_t more);

    uint8_t* m_buffer = nullptr;
    size_t m_length = 0;
    size_t m_capacity = 0;
};

// Reads items from bytes it does not own. Every reader returns 0 or a code
// (ERR_SHORT, ERR_TOO_BIG, EINVAL); after a failure the position is
// unspecified and the output must not be used.
class Reader {
public:
    Reader(const uint8_t* data, size_t length) : m_data(data), m_length(length) {}
    explicit Reader(const Bytes& bytes) : Reader(bytes.data(), bytes.size()) {}
    // The bytes must outlive the reader.
    explicit Reader(Bytes&&) = delete;

    krb5_error_code int8(uint8_t& value);
    krb5_error_code int16(uint16_t& value);
    krb5_error_code int32(uint32_t& value);
    krb5_error_code int32(int32_t& value);
    krb5_error_code name(std::string& name);
    krb5_error_code data(Bytes& data);
    krb5_error_code principal(Principal& principal);
    krb5_error_code typedList(std::vector<Typed>& list);
    krb5_error_code creds(Creds& creds);
    krb5_error_code taggedCreds(Creds& creds, int32_t& mask);
    krb5_error_code uuid(Uuid& uuid);
    // UUIDs to the end: EINVAL when 1-15 bytes are left over.
    krb5_error_code uuidSequence(std::vector<Uuid>& list);

    size_t remaining() const { return m_length - m_pos; }
    size_t position() const { return m_pos; }
    const uint8_t* current() const { return m_data + m_pos; }

private:
    krb5_error_code take(size_t count, const uint8_t*& out);
    krb5_error_code timesAndFlags(Creds& creds);

    const uint8_t* m_data;
    size_t m_length;
    size_t m_pos = 0;
};

// Reply record: int32 status, then the payload (from payloadOffset on);
// false when fewer than four bytes arrived.
bool splitReply(const Bytes& reply, int32_t& status, size_t& payloadOffset);

}  // namespace vexo::kcm
