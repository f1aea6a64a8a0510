// One operations object per credential-cache type (FILE, KCM, MEMORY):
// new and default names for a uid, walks over the type's caches with their
// owners, which caches the system made, ownership checks and removal
// (channel "base.kerberos.krb5cacheops", DIAG lines on its "diag."
// companion). The registry (krb5/krb5cache.h) owns one of each.
#pragma once

#include <sys/types.h>

#include <string>

#include "krb5/kerb_wrap.h"
#include "krb5/krb5ext/ccowner.h"

namespace vexo {

class Krb5CCacheOps {
public:
    Krb5CCacheOps(std::string typeName, int fileFlag) : m_typeName(std::move(typeName)), m_fileFlag(fileFlag) {}
    virtual ~Krb5CCacheOps();
    Krb5CCacheOps(const Krb5CCacheOps&) = delete;
    Krb5CCacheOps& operator=(const Krb5CCacheOps&) = delete;

    // A name for one login of uid that no other login uses.
    virtual void genUniqueName(krb5_context context, uid_t& uid, std::string& name) = 0;
    // The fixed per-uid name (MEMORY leaves `name` as it is).
    virtual void getDefaultName(krb5_context context, uid_t uid, std::string& name) = 0;
    // The directory of FILE caches, with no trailing '/' added.
    virtual void getKrb5CCacheDir(std::string& dir);
    // Removes the cache (FILE: the file; others: resolve and destroy).
    virtual void cleanup(const std::string& cacheName, const std::string& userName);
    virtual int isFileType() const { return m_fileFlag; }
    // 0 with the next cache of the type that uid owns; KRB5_CC_END at the
    // end. The handle belongs to the caller.
    virtual krb5_error_code nextCC4Uid(KerberosCCColCursor& cursor, krb5_context context, krb5_ccache* cache,
                                       uid_t uid) = 0;
    // 0 with the next cache of the type and its owner; KRB5_CC_END at the end.
    virtual krb5_error_code nextCC(KerberosCCColCursor& cursor, krb5_context context, krb5_ccache* cache,
                                   uid_t* owner) = 0;
    // Whether the system made the cache.
    virtual bool isKivCCache(krb5_context context, krb5_ccache cache);
    // Raises KerberosException "stat ccache:..." or what verifyOwnerInfo
    // raises; the record is freed on every path.
    virtual void checkOwner(krb5_context context, krb5_ccache cache, uid_t uid, gid_t gid);
    // BaseException 1009 "client doesn't own cache" (FILE also "cache not
    // a file"); KerberosException when the record cannot be read.
    virtual void verifyOwnerInfo(krb5_context context, krb5_ccache cache, const krb5_cc_owner_info* info, uid_t uid,
                                 gid_t gid);

    const std::string& typeName() const { return m_typeName; }

protected:
    // nextCC repeated until a cache of uid (the skip text names the owner).
    krb5_error_code nextOwnedBy(KerberosCCColCursor& cursor, krb5_context context, krb5_ccache* cache, uid_t uid,
                                const char* skipFormat);

private:
    std::string m_typeName;
    int m_fileFlag;
};

class Krb5CCacheOpsFile : public Krb5CCacheOps {
public:
    Krb5CCacheOpsFile() : Krb5CCacheOps("FILE", 1) {}
    ~Krb5CCacheOpsFile() override;
    void genUniqueName(krb5_context context, uid_t& uid, std::string& name) override;
    void getDefaultName(krb5_context context, uid_t uid, std::string& name) override;
    void getKrb5CCacheDir(std::string& dir) override;
    void cleanup(const std::string& cacheName, const std::string& userName) override;
    krb5_error_code nextCC4Uid(KerberosCCColCursor& cursor, krb5_context context, krb5_ccache* cache,
                               uid_t uid) override;
    krb5_error_code nextCC(KerberosCCColCursor& cursor, krb5_context context, krb5_ccache* cache,
                           uid_t* owner) override;
    bool isKivCCache(krb5_context context, krb5_ccache cache) override;
    void verifyOwnerInfo(krb5_context context, krb5_ccache cache, const krb5_cc_owner_info* info, uid_t uid,
                         gid_t gid) override;
};

class Krb5CCacheOpsKCM : public Krb5CCacheOps {
public:
    Krb5CCacheOpsKCM() : Krb5CCacheOps("KCM", 0) {}
    ~Krb5CCacheOpsKCM() override;
    void genUniqueName(krb5_context context, uid_t& uid, std::string& name) override;
    void getDefaultName(krb5_context context, uid_t uid, std::string& name) override;
    krb5_error_code nextCC4Uid(KerberosCCColCursor& cursor, krb5_context context, krb5_ccache* cache,
                               uid_t uid) override;
    krb5_error_code nextCC(KerberosCCColCursor& cursor, krb5_context context, krb5_ccache* cache,
                           uid_t* owner) override;
    bool isKivCCache(krb5_context context, krb5_ccache cache) override;
};

class Krb5CCacheOpsMemory : public Krb5CCacheOps {
public:
    Krb5CCacheOpsMemory() : Krb5CCacheOps("MEMORY", 0) {}
    ~Krb5CCacheOpsMemory() override;
    void genUniqueName(krb5_context context, uid_t& uid, std::string& name) override;
    void getDefaultName(krb5_context context, uid_t uid, std::string& name) override;
    krb5_error_code nextCC4Uid(KerberosCCColCursor& cursor, krb5_context context, krb5_ccache* cache,
                               uid_t uid) override;
    krb5_error_code nextCC(KerberosCCColCursor& cursor, krb5_context context, krb5_ccache* cache,
                           uid_t* owner) override;
};

}  // namespace vexo
