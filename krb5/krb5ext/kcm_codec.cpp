#include "krb5/krb5ext/kcm_codec.h"

#include <string.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vexo::kcm {

namespace {

constexpr size_t INITIAL_SIZE = 1024;
constexpr size_t DOUBLING_BELOW = 4096;

void wipe(Bytes& bytes)
{
    if (!bytes.empty())
        explicit_bzero(bytes.data(), bytes.size());
}

}  // namespace

bool samePrincipal(const Principal& a, const Principal& b)
{
    return a.realm == b.realm && a.components == b.components;
}

Creds::~Creds()
{
    wipe(key.contents);
    wipe(ticket);
    wipe(secondTicket);
}

// ---- Writer ----

Writer::Writer()
{
    m_buffer = static_cast<uint8_t*>(std::calloc(INITIAL_SIZE, 1));
    if (m_buffer != nullptr)
        m_capacity = INITIAL_SIZE;
}

Writer::~Writer()
{
    if (m_buffer != nullptr) {
        explicit_bzero(m_buffer, m_capacity);
        std::free(m_buffer);
    }
}

krb5_error_code Writer::reserve(size_t more)
{
    if (m_buffer == nullptr)
        return ENOMEM;
    size_t need = m_length + more;
    if (need < m_length)
        return ENOMEM;
    if (need <= m_capacity)
        return 0;
    size_t grown = (need * 2 < DOUBLING_BELOW) ? need * 2 : need;
    auto* next = static_cast<uint8_t*>(std::calloc(grown, 1));
    if (next == nullptr)
        return ENOMEM;
    std::memcpy(next, m_buffer, m_length);
    explicit_bzero(m_buffer, m_capacity);
    std::free(m_buffer);
    m_buffer = next;
    m_capacity = grown;
    return 0;
}

krb5_error_code Writer::bytes(const void* data, size_t length)
{
    if (length == 0)
        return 0;
    if (data == nullptr)
        return EINVAL;
    if (krb5_error_code code = reserve(length))
        return code;
    std::memcpy(m_buffer + m_length, data, length);
    m_length += length;
    return 0;
}

krb5_error_code Writer::int8(uint8_t value) { return bytes(&value, 1); }

krb5_error_code Writer::int16(uint16_t value)
{
    uint8_t b[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return bytes(b, 2);
}

krb5_error_code Writer::int32(uint32_t value)
{
    uint8_t b[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                    static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return bytes(b, 4);
}

krb5_error_code Writer::header(uint16_t op)
{
    if (krb5_error_code code = int8(VERSION_MAJOR))
        return code;
    if (krb5_error_code code = int8(VERSION_MINOR))
        return code;
    return int16(op);
}

krb5_error_code Writer::name(const std::string& name) { return bytes(name.c_str(), name.size() + 1); }

krb5_error_code Writer::data(const krb5_data& data)
{
    if (data.length != 0 && data.data == nullptr)
        return EINVAL;
    if (krb5_error_code code = int32(data.length))
        return code;
    return bytes(data.data, data.length);
}

krb5_error_code Writer::data(const Bytes& data)
{
    if (krb5_error_code code = int32(static_cast<uint32_t>(data.size())))
        return code;
    return bytes(data.data(), data.size());
}

krb5_error_code Writer::principal(krb5_const_principal principal)
{
    if (principal == nullptr)
        return EINVAL;
    if (principal->length != 0 && principal->data == nullptr)
        return EINVAL;
    krb5_error_code code = int32(static_cast<uint32_t>(principal->type));
    if (code == 0)
        code = int32(static_cast<uint32_t>(principal->length));
    if (code == 0)
        code = data(principal->realm);
    for (krb5_int32 i = 0; code == 0 && i < principal->length; ++i)
        code = data(principal->data[i]);
    return code;
}

krb5_error_code Writer::principal(const Principal& principal)
{
    krb5_error_code code = int32(static_cast<uint32_t>(principal.type));
    if (code == 0)
        code = int32(static_cast<uint32_t>(principal.components.size()));
    if (code == 0)
        code = data(principal.realm);
    for (size_t i = 0; code == 0 && i < principal.components.size(); ++i)
        code = data(principal.components[i]);
    return code;
}

krb5_error_code Writer::keyblock(const krb5_keyblock& key)
{
    if (key.length != 0 && key.contents == nullptr)
        return EINVAL;
    krb5_error_code code = int16(static_cast<uint16_t>(key.enctype));
    if (code == 0)
        code = int32(key.length);
    if (code == 0)
        code = bytes(key.contents, key.length);
    return code;
}

krb5_error_code Writer::times(const krb5_ticket_times& times)
{
    krb5_error_code code = int32(static_cast<uint32_t>(times.authtime));
    if (code == 0)
        code = int32(static_cast<uint32_t>(times.starttime));
    if (code == 0)
        code = int32(static_cast<uint32_t>(times.endtime));
    if (code == 0)
        code = int32(static_cast<uint32_t>(times.renew_till));
    return code;
}

// A null-ended list of typed elements (addresses, authorization data):
// int32 count, then per element int16 type and its contents as data.
template <typename Element, typename TypeOf>
krb5_error_code writeTypedList(Writer& w, Element* const* list, TypeOf typeOf)
{
    uint32_t count = 0;
    while (list != nullptr && list[count] != nullptr)
        ++count;
    krb5_error_code code = w.int32(count);
    for (uint32_t i = 0; code == 0 && i < count; ++i) {
        code = w.int16(static_cast<uint16_t>(typeOf(*list[i])));
        if (code == 0) {
            krb5_data d{};
            d.length = list[i]->length;
            d.data = reinterpret_cast<char*>(list[i]->contents);
            code = w.data(d);
        }
    }
    return code;
}

krb5_error_code Writer::addresses(krb5_address* const* list)
{
    return writeTypedList(*this, list, [](const krb5_address& a) { return a.addrtype; });
}

krb5_error_code Writer::authdata(krb5_authdata* const* list)
{
    return writeTypedList(*this, list, [](const krb5_authdata& a) { return a.ad_type; });
}

krb5_error_code Writer::creds(const krb5_creds& creds)
{
    krb5_error_code code = principal(creds.client);
    if (code == 0)
        code = principal(creds.server);
    if (code == 0)
        code = keyblock(creds.keyblock);
    if (code == 0)
        code = times(creds.times);
    if (code == 0)
        code = int8(creds.is_skey ? 1 : 0);
    if (code == 0)
        code = int32(static_cast<uint32_t>(creds.ticket_flags));
    if (code == 0)
        code = addresses(creds.addresses);
    if (code == 0)
        code = authdata(creds.authdata);
    if (code == 0)
        code = data(creds.ticket);
    if (code == 0)
        code = data(creds.second_ticket);
    return code;
}

krb5_error_code Writer::taggedCreds(const krb5_creds& creds)
{
    int32_t mask = 0;
    if (creds.client != nullptr)
        mask |= TAG_CLIENT;
    if (creds.server != nullptr)
        mask |= TAG_SERVER;
    if (creds.keyblock.enctype != 0)
        mask |= TAG_KEYBLOCK;
    if (creds.ticket.length != 0)
        mask |= TAG_TICKET;
    if (creds.second_ticket.length != 0)
        mask |= TAG_SECOND_TICKET;
    if (creds.authdata != nullptr && creds.authdata[0] != nullptr)
        mask |= TAG_AUTHDATA;
    if (creds.addresses != nullptr && creds.addresses[0] != nullptr)
        mask |= TAG_ADDRESSES;
    krb5_error_code code = int32(static_cast<uint32_t>(mask));
    if (code == 0 && (mask & TAG_CLIENT))
        code = principal(creds.client);
    if (code == 0 && (mask & TAG_SERVER))
        code = principal(creds.server);
    if (code == 0 && (mask & TAG_KEYBLOCK))
        code = keyblock(creds.keyblock);
    if (code == 0)
        code = times(creds.times);
    if (code == 0)
        code = int8(creds.is_skey ? 1 : 0);
    if (code == 0)
        code = int32(static_cast<uint32_t>(creds.ticket_flags));
    if (code == 0 && (mask & TAG_ADDRESSES))
        code = addresses(creds.addresses);
    if (code == 0 && (mask & TAG_AUTHDATA))
        code = authdata(creds.authdata);
    if (code == 0 && (mask & TAG_TICKET))
        code = data(creds.ticket);
    if (code == 0 && (mask & TAG_SECOND_TICKET))
        code = data(creds.second_ticket);
    return code;
}

krb5_error_code Writer::uuid(const Uuid& uuid) { return bytes(uuid.data(), uuid.size()); }

// ---- Reader ----

krb5_error_code Reader::take(size_t count, const uint8_t*& out)
{
    if (count > remaining())
        return ERR_SHORT;
    out = m_data + m_pos;
    m_pos += count;
    return 0;
}

krb5_error_code Reader::int8(uint8_t& value)
{
    const uint8_t* p = nullptr;
    if (krb5_error_code code = take(1, p))
        return code;
    value = p[0];
    return 0;
}

krb5_error_code Reader::int16(uint16_t& value)
{
    const uint8_t* p = nullptr;
    if (krb5_error_code code = take(2, p))
        return code;
    value = static_cast<uint16_t>((p[0] << 8) | p[1]);
    return 0;
}

krb5_error_code Reader::int32(uint32_t& value)
{
    const uint8_t* p = nullptr;
    if (krb5_error_code code = take(4, p))
        return code;
    value = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
    return 0;
}

krb5_error_code Reader::int32(int32_t& value)
{
    uint32_t raw = 0;
    if (krb5_error_code code = int32(raw))
        return code;
    value = static_cast<int32_t>(raw);
    return 0;
}

krb5_error_code Reader::name(std::string& name)
{
    const void* end = std::memchr(current(), 0, remaining());
    if (end == nullptr)
        return ERR_SHORT;
    size_t length = static_cast<const uint8_t*>(end) - current();
    if (length > ALLOC_LIMIT)
        return ERR_TOO_BIG;
    name.assign(reinterpret_cast<const char*>(current()), length);
    m_pos += length + 1;
    return 0;
}

krb5_error_code Reader::data(Bytes& data)
{
    uint32_t length = 0;
    if (krb5_error_code code = int32(length))
        return code;
    if (length > ALLOC_LIMIT)
        return ERR_TOO_BIG;
    const uint8_t* p = nullptr;
    if (krb5_error_code code = take(length, p))
        return code;
    data.assign(p, p + length);
    return 0;
}

krb5_error_code Reader::principal(Principal& principal)
{
    krb5_error_code code = int32(principal.type);
    int32_t count = 0;
    if (code == 0)
        code = int32(count);
    if (code != 0)
        return code;
    if (count < 0)
        return EINVAL;
    // What the decoded array would need, as the library's array of
    // krb5_data: a count beyond the limit fails before anything is made.
    if (static_cast<uint64_t>(count) * sizeof(krb5_data) > ALLOC_LIMIT)
        return ERR_TOO_BIG;
    if (krb5_error_code c = data(principal.realm))
        return c;
    principal.components.clear();
    for (int32_t i = 0; i < count; ++i) {
        Bytes component;
        if (krb5_error_code c = data(component))
            return c;
        principal.components.push_back(std::move(component));
    }
    return 0;
}

krb5_error_code Reader::typedList(std::vector<Typed>& list)
{
    int32_t count = 0;
    if (krb5_error_code code = int32(count))
        return code;
    if (count < 0)
        return EINVAL;
    if (static_cast<uint64_t>(count) * sizeof(void*) > ALLOC_LIMIT)
        return ERR_TOO_BIG;
    list.clear();
    for (int32_t i = 0; i < count; ++i) {
        Typed item;
        uint16_t type = 0;
        if (krb5_error_code code = int16(type))
            return code;
        item.type = static_cast<int16_t>(type);
        if (krb5_error_code code = data(item.contents))
            return code;
        list.push_back(std::move(item));
    }
    return 0;
}

krb5_error_code Reader::timesAndFlags(Creds& creds)
{
    krb5_error_code code = int32(creds.authtime);
    if (code == 0)
        code = int32(creds.starttime);
    if (code == 0)
        code = int32(creds.endtime);
    if (code == 0)
        code = int32(creds.renewTill);
    if (code == 0)
        code = int8(creds.isSkey);
    if (code == 0)
        code = int32(creds.ticketFlags);
    return code;
}

krb5_error_code Reader::creds(Creds& creds)
{
    krb5_error_code code = principal(creds.client);
    if (code == 0)
        code = principal(creds.server);
    creds.hasClient = creds.hasServer = (code == 0);
    uint16_t keyType = 0;
    if (code == 0)
        code = int16(keyType);
    creds.key.type = static_cast<int16_t>(keyType);
    if (code == 0)
        code = data(creds.key.contents);
    if (code == 0)
        code = timesAndFlags(creds);
    if (code == 0)
        code = typedList(creds.addresses);
    if (code == 0)
        code = typedList(creds.authdata);
    if (code == 0)
        code = data(creds.ticket);
    if (code == 0)
        code = data(creds.secondTicket);
    return code;
}

krb5_error_code Reader::taggedCreds(Creds& creds, int32_t& mask)
{
    krb5_error_code code = int32(mask);
    if (code == 0 && (mask & TAG_CLIENT)) {
        code = principal(creds.client);
        creds.hasClient = (code == 0);
    }
    if (code == 0 && (mask & TAG_SERVER)) {
        code = principal(creds.server);
        creds.hasServer = (code == 0);
    }
    if (code == 0 && (mask & TAG_KEYBLOCK)) {
        uint16_t keyType = 0;
        code = int16(keyType);
        creds.key.type = static_cast<int16_t>(keyType);
        if (code == 0)
            code = data(creds.key.contents);
    }
    if (code == 0)
        code = timesAndFlags(creds);
    if (code == 0 && (mask & TAG_ADDRESSES))
        code = typedList(creds.addresses);
    if (code == 0 && (mask & TAG_AUTHDATA))
        code = typedList(creds.authdata);
    if (code == 0 && (mask & TAG_TICKET))
        code = data(creds.ticket);
    if (code == 0 && (mask & TAG_SECOND_TICKET))
        code = data(creds.secondTicket);
    return code;
}

krb5_error_code Reader::uuid(Uuid& uuid)
{
    const uint8_t* p = nullptr;
    if (krb5_error_code code = take(uuid.size(), p))
        return code;
    std::memcpy(uuid.data(), p, uuid.size());
    return 0;
}

krb5_error_code Reader::uuidSequence(std::vector<Uuid>& list)
{
    list.clear();
    while (remaining() >= sizeof(Uuid)) {
        Uuid id{};
        (void)uuid(id);
        list.push_back(id);
    }
    return remaining() == 0 ? 0 : EINVAL;
}

bool splitReply(const Bytes& reply, int32_t& status, size_t& payloadOffset)
{
    Reader reader(reply);
    if (reader.int32(status) != 0)
        return false;
    payloadOffset = reader.position();
    return true;
}

}  // namespace vexo::kcm
