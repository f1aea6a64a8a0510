// A secret of the host sealed with a key of the machine keytab, kept with
// the user name it belongs to and the key version and encryption type of
// the sealing key in a small DER file that only root may own:
// "/var/tolvenor/" + name + ".cred". Every read and write of the file holds
// an fcntl record lock taken with bounded retries; save replaces the file
// through a temporary file and a rename. Channel "credapi.protectedcred".
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/mlock_alloc.h"

namespace vexo {

// Non-blocking fcntl lock with retries: "http.proxy.cred.file.lock.retry.
// delay" milliseconds apart (default 5) for at most "...retry.total.delay"
// milliseconds (default 500). 0, or -1.
int lock_with_retry(int fd, struct flock* lock);

class ProtectedCredential {
public:
    explicit ProtectedCredential(const std::string& name);
    virtual ~ProtectedCredential();
    ProtectedCredential(const ProtectedCredential&) = delete;
    ProtectedCredential& operator=(const ProtectedCredential&) = delete;

    // Reads the file (without force, AlreadyException when loaded).
    void load(bool force);
    // Writes the file from the in-memory credential, whole or not at all.
    void save();
    // The secret unsealed; false when nothing is loaded.
    bool getSecret(SecretString& secret);
    // Seals the secret with the newest key of the keytab.
    void setCred(const std::string& username, const SecretString& secret);
    // Unseals and seals again with the newest key; nothing when not loaded.
    void reseal();
    // Removes the file and forgets the sealed bytes.
    void cleanup();
    // Forgets the sealed bytes.
    void clear();

    bool isLoaded() const { return loaded; }
    const std::string& getUsername() const { return username; }
    std::uint32_t getKvno() const { return kvno; }
    std::int32_t getEnctype() const { return enctype; }
    std::size_t sealedSize() const { return sealed.size(); }

    std::string name;
    std::string path;

private:
    void replaceSealed(const unsigned char* bytes, std::size_t length);

    bool loaded = false;
    std::string username;
    std::uint32_t kvno = 0;
    std::int32_t enctype = -1;
    std::vector<unsigned char> sealed;
};

}  // namespace vexo
