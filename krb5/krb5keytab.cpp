#include "krb5/krb5keytab.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "krb5/krb5_channels.h"
#include "krb5/krb5ext/krb5ext.h"
#include "runtime/error_util.h"
#include "runtime/file_util.h"
#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/properties.h"
#include "runtime/ulkexcept.h"

namespace vexo {

namespace {

const char WRFILE[] = "WRFILE:";

std::string machineKeytabPath() { return Props().get(PN::AGENTRIX_KRB5_KEYTAB, "/etc/krb5.keytab"); }

bool fileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

[[noreturn]] void raiseIO(int line, const std::string& text, int err)
{
    throw IOException(__FILE__, line, text, err);
}

void parsePrincipal(PrincipalHolder& holder, const std::string& name)
{
    krb5_error_code code = krb5_parse_name(holder.context, name.c_str(), &holder.principal);
    if (code != 0) {
        holder.principal = nullptr;
        throw KerberosException(static_cast<int>(code),
                                std::string("parsing principal name") + ":" + error_message(code), __FILE__,
                                __LINE__);
    }
}

// A keytab handle that is not a holder's (the temporary copy's).
struct KeytabHandle {
    krb5_context context;
    krb5_keytab keytab = nullptr;
    ~KeytabHandle()
    {
        if (keytab != nullptr) {
            (void)krb5_kt_close(context, keytab);
        }
    }
};

// Every entry of the holder's keytab into the file at tempName, timestamps
// kept. Raises on any failure (the caller removes the file).
void copyEntries(KerberosKeytab& keytab, const std::string& tempName)
{
    krb5_context context = keytab.context();
    KeytabHandle temp{context};
    const std::string tempKeytab = WRFILE + tempName;
    krb5_error_code code = krb5_kt_resolve(context, tempKeytab.c_str(), &temp.keytab);
    if (code != 0) {
        temp.keytab = nullptr;
        raiseIO(__LINE__, "Cannot open temp ktab " + tempName, static_cast<int>(code));
    }
    int copied = 0;
    {
        KerberosKeytabCursor cursor(context, keytab.handle());
        while (krb5_keytab_entry* entry = cursor.next()) {
            KeytabEntryRelease release{context, entry};
            code = krb5_kt_add_entry_keep_timestamp(context, temp.keytab, entry);
            if (code != 0) {
                throw SystemException(__FILE__, __LINE__, "Cannot write temp ktab " + tempName,
                                      static_cast<int>(code));
            }
            ++copied;
        }
    }
    if (copied > 0) {
        VEXO_LOG(keytabLogger(), Logger::DEBUG, "Copied %d entries from original keytab %s", copied,
                 keytab.path().c_str());
    }
    code = krb5_kt_close(context, temp.keytab);
    temp.keytab = nullptr;
    if (code != 0) {
        VEXO_LOG(keytabLogger(), Logger::WARN, "Close temporary ktab %s failed (%s)", tempName.c_str(),
                 krb5ErrorText(code, "").c_str());
    }
}

// Puts the copy at the path and the original inode at tempName, with a
// complete keytab at the path at every moment: the original gets a second
// name first, then the copy replaces it at the path in one rename.
void swapInCopy(const std::string& path, const std::string& tempName)
{
    const std::string swap = tempName + ".swp";
    if (::link(path.c_str(), swap.c_str()) != 0) {
        const int err = errno;
        (void)::unlink(tempName.c_str());
        raiseIO(__LINE__, "rename " + path + " to " + swap + " failed", err);
    }
    if (renameFile(tempName, path) != 0) {
        const int err = errno;
        (void)::unlink(swap.c_str());
        (void)::unlink(tempName.c_str());
        raiseIO(__LINE__, "rename " + tempName + " to " + path + " failed", err);
    }
    if (renameFile(swap, tempName) != 0) {
        const int err = errno;
        (void)::unlink(swap.c_str());
        raiseIO(__LINE__, "rename " + swap + " to " + tempName + " failed", err);
    }
}

}  // namespace

std::string GetKeytabPath(const std::string& name)
{
    const std::string result = WRFILE + (name.empty() ? machineKeytabPath() : name);
    VEXO_LOG(keytabLogger(), Logger::DEBUG, "Writing to ktabname %s", result.c_str());
    return result;
}

void createTempFile(KerberosKeytab& keytab)
{
    if (!keytab.tempPath().empty()) {
        return;
    }
    const std::string& path = keytab.path();
    std::string tempName = path + ".XXXXXX";

    mode_t mode = 0600;
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    const int existing = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (existing >= 0) {
        struct stat st {};
        const int rc = ::fstat(existing, &st);
        const int err = errno;
        ::close(existing);
        if (rc != 0) {
            raiseIO(__LINE__, "Error: 'fstat' failed for keytab file '" + path + "': " + std::strerror(err), err);
        }
        mode = st.st_mode & 07777;
        uid = st.st_uid;
        gid = st.st_gid;
    }

    const int fd = makeSecureTempFile(tempName, mode, uid, gid);
    if (fd < 0) {
        const int err = errno;
        raiseIO(__LINE__,
                "Error: 'mkfstemp' failed for temp keytab output file '" + tempName + "': " + std::strerror(err),
                err);
    }
    // Stock's writable file type refuses a file without the format's
    // version number; the new file starts as an empty keytab.
    static const char EMPTY_KEYTAB[] = {0x05, 0x02};
    const bool started = ::write(fd, EMPTY_KEYTAB, sizeof EMPTY_KEYTAB) == static_cast<ssize_t>(sizeof EMPTY_KEYTAB);
    const int writeErr = errno;
    ::close(fd);
    if (!started) {
        (void)::unlink(tempName.c_str());
        throw SystemException(__FILE__, __LINE__, "Cannot write temp ktab " + tempName, writeErr);
    }

    if (fileExists(path)) {
        try {
            copyEntries(keytab, tempName);
        } catch (const VEXOException& e) {
            VEXO_LOG(keytabLogger(), Logger::WARN, "Problem copying old keytab entries: %s.", e.what());
            (void)::unlink(tempName.c_str());
            throw;
        } catch (...) {
            (void)::unlink(tempName.c_str());
            throw;
        }
        swapInCopy(path, tempName);
    }

    krb5_error_code code = keytab.closeHandle();
    if (code != 0) {
        VEXO_LOG(keytabLogger(), Logger::WARN, "Close original keytab file %s failed (%s)", path.c_str(),
                 krb5ErrorText(code, "").c_str());
    }
    krb5_keytab reopened = nullptr;
    const std::string tempKeytab = WRFILE + tempName;
    code = krb5_kt_resolve(keytab.context(), tempKeytab.c_str(), &reopened);
    if (code != 0) {
        (void)::unlink(tempName.c_str());
        raiseIO(__LINE__, "Cannot re-open temporary keytab file " + tempName, static_cast<int>(code));
    }
    keytab.switchTo(reopened, tempName);
    VEXO_LOG(keytabLogger(), Logger::DEBUG, "Using temporary keytab file %s", tempName.c_str());
}

unsigned int lastKvnoKrb5Keytab(krb5_context context, std::string& path, const std::string& principal)
{
    if (path.empty()) {
        path = machineKeytabPath();
    }
    if (!fileExists(path)) {
        return 0;
    }
    KerberosKeytab keytab(context, WRFILE + path);
    KerberosKeytabCursor cursor(context, keytab.handle());
    unsigned int result = 0;
    krb5_timestamp best = 0;
    try {
        PrincipalHolder wanted{context};
        if (!principal.empty()) {
            parsePrincipal(wanted, principal);
        }
        while (krb5_keytab_entry* entry = cursor.next()) {
            KeytabEntryRelease release{context, entry};
            if (wanted.principal != nullptr && !vx_krb5_principal_compare(context, entry->principal, wanted.principal)) {
                continue;
            }
            if (entry->timestamp > best) {
                result = entry->vno;
                best = entry->timestamp;
            } else if (entry->timestamp == best && entry->vno > result) {
                result = entry->vno;
            }
        }
    } catch (const KerberosException& e) {
        // Damage is no end of the entries: the newest version may be among
        // those that cannot be read.
        if (cursor.damaged()) {
            throw;
        }
        VEXO_LOG(keytabLogger(), Logger::DEBUG, "%s", krb5ErrorText(e.rc(), " Getting next entry").c_str());
    }
    return result;
}

void GetKeytabKeysForKvno(krb5_context context, const std::string& name, unsigned int kvno, KeytabKeys& keys)
{
    KerberosKeytab keytab(context, GetKeytabPath(name));
    KerberosKeytabCursor cursor(context, keytab.handle());
    while (krb5_keytab_entry* entry = cursor.next()) {
        KeytabEntryRelease release{context, entry};
        if (entry->vno != kvno || keys.count(entry->key.enctype) != 0) {
            continue;
        }
        std::string bytes(reinterpret_cast<const char*>(entry->key.contents), entry->key.length);
        keys.emplace(entry->key.enctype, bytes);
        explicit_bzero(bytes.data(), bytes.size());
    }
}

void GetLatestKeytabKeys(krb5_context context, const std::string& name, KeytabKeys& keys)
{
    std::string path = name;
    const unsigned int kvno = lastKvnoKrb5Keytab(context, path, "");
    GetKeytabKeysForKvno(context, name, kvno, keys);
}

void GetEncTypesInKeytab(krb5_context context, const std::string& path, unsigned int kvno,
                         const std::string& principal, std::vector<int>& encTypes)
{
    if (!fileExists(path)) {
        VEXO_LOG(keytabLogger(), Logger::DEBUG, "Keytab file '%s' does not exist.", path.c_str());
        return;
    }
    if (principal.empty()) {
        VEXO_LOG(keytabLogger(), Logger::DEBUG, "The principal name is empty.");
        return;
    }
    PrincipalHolder wanted{context};
    parsePrincipal(wanted, principal);
    KerberosKeytab keytab(context, WRFILE + path);
    KerberosKeytabCursor cursor(context, keytab.handle());
    try {
        while (krb5_keytab_entry* entry = cursor.next()) {
            KeytabEntryRelease release{context, entry};
            if (entry->vno != kvno || !vx_krb5_principal_compare(context, entry->principal, wanted.principal)) {
                continue;
            }
            const int type = entry->key.enctype;
            if (std::find(encTypes.begin(), encTypes.end(), type) == encTypes.end()) {
                encTypes.push_back(type);
            }
        }
    } catch (const KerberosException& e) {
        if (cursor.damaged()) {
            throw;
        }
        VEXO_LOG(keytabLogger(), Logger::DEBUG, "%s", krb5ErrorText(e.rc(), " Getting next entry").c_str());
    }
}

bool EncStrToEncType(const std::string& name, int& enctype)
{
    krb5_enctype type = 0;
    if (krb5_string_to_enctype(const_cast<char*>(name.c_str()), &type) != 0) {
        VEXO_LOG(keytabLogger(), Logger::WARN, "Skipping invalid enctype: %s", name.c_str());
        return false;
    }
    enctype = type;
    return true;
}

}  // namespace vexo
