// Secrets kept in memory: SecretStore is a handle, shared by reference
// count, on the bytes of one secret (a SecretString) and a flag that says
// they are encrypted; the last handle zero-fills the bytes before they are
// released. SecretAccess is a private copy of another store, for reading
// (decrypted in place by its holder); it is zero-filled the same way.
#pragma once

#include <cstddef>
#include <memory>

#include "runtime/mlock_alloc.h"

namespace vexo {

class KCrypt;

class SecretStoreImpl {
public:
    SecretStoreImpl() = default;
    SecretStoreImpl(const void* data, std::size_t length);
    ~SecretStoreImpl();
    SecretStoreImpl(const SecretStoreImpl&) = delete;
    SecretStoreImpl& operator=(const SecretStoreImpl&) = delete;

    SecretString bytes;
    bool encrypted = false;
};

class SecretStore {
public:
    // An empty secret.
    SecretStore();
    // A secret holding a copy of the bytes, not encrypted.
    SecretStore(const void* data, std::size_t length);

    const SecretString& bytes() const { return m_impl->bytes; }
    bool encrypted() const { return m_impl->encrypted; }
    // The bytes replaced by their encryption (decryption) with cipher, the
    // flag set (cleared); the former bytes are zero-filled first.
    void encrypt(KCrypt& cipher);
    void decrypt(KCrypt& cipher);

protected:
    std::shared_ptr<SecretStoreImpl> m_impl;
};

class SecretAccess : public SecretStore {
public:
    // A copy of the source's bytes and flag that shares nothing with it.
    explicit SecretAccess(const SecretStore& source);
};

}  // namespace vexo
