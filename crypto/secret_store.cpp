#include "crypto/secret_store.h"

#include "crypto/kcrypt.h"

namespace vexo {

SecretStoreImpl::SecretStoreImpl(const void* data, std::size_t length)
    : bytes(static_cast<const char*>(data), length)
{
}

SecretStoreImpl::~SecretStoreImpl() { wipeSecret(bytes); }

SecretStore::SecretStore() : m_impl(std::make_shared<SecretStoreImpl>()) {}

SecretStore::SecretStore(const void* data, std::size_t length)
    : m_impl(std::make_shared<SecretStoreImpl>(data, length))
{
}

void SecretStore::encrypt(KCrypt& cipher)
{
    cipher.encryptInPlace(m_impl->bytes);
    m_impl->encrypted = true;
}

void SecretStore::decrypt(KCrypt& cipher)
{
    cipher.decryptInPlace(m_impl->bytes);
    m_impl->encrypted = false;
}

SecretAccess::SecretAccess(const SecretStore& source)
    : SecretStore(source.bytes().data(), source.bytes().size())
{
    m_impl->encrypted = source.encrypted();
}

}  // namespace vexo
