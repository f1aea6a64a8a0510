#include "wire/oid.h"

#include <cstring>

#include "runtime/error_util.h"

namespace vexo {

Oid::Oid() : m_length(0) { clear(); }

Oid::Oid(const void* bytes, size_t count) : m_length(0)
{
    clear();
    if (count > kMaxLength) {
        throw BadDataException(__FILE__, __LINE__, "OID longer than 64 bytes", 0);
    }
    if (count > 0) {
        memcpy(m_data, bytes, count);
    }
    m_length = count;
}

Oid::Oid(const Oid& other) : m_length(0)
{
    clear();
    memcpy(m_data, other.m_data, other.m_length);
    m_length = other.m_length;
}

Oid& Oid::operator=(const Oid& other)
{
    if (this != &other) {
        clear();
        memcpy(m_data, other.m_data, other.m_length);
        m_length = other.m_length;
    }
    return *this;
}

Oid::~Oid() { clear(); }

bool Oid::isZero() const
{
    for (uint64_t i = 0; i < m_length; ++i) {
        if (m_data[i] != 0) {
            return false;
        }
    }
    return true;
}

void Oid::clear()
{
    m_length = 0;
    // explicit_bzero: the destructor's clearing must not be optimised away.
    explicit_bzero(m_data, sizeof(m_data));
}

bool Oid::operator==(const Oid& other) const
{
    return m_length == other.m_length && memcmp(m_data, other.m_data, m_length) == 0;
}

void appendOid(std::list<Oid>& list, const void* bytes, size_t count)
{
    list.push_back(Oid(bytes, count));
}

}  // namespace vexo
