// SmbParams: what one SMB connection chain is for: the domain, the share's
// UNC path (\\server\share) with its two halves, the service of the tree
// connect, the credential cache of the session and the Kerberos callbacks
// the session hands to GSS. Every object of a chain keeps its own copy, so
// a value filled in at one level (a discovered server, a found cache) is not
// seen by the others. Channel "lindra.smb.smbobject".
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "krb5/krb5ext/krb5ext.h"

namespace vexo {

class SmbParams {
public:
    static constexpr const char* ANY_SERVICE = "?????";
    // The network state's service number of SMB.
    static constexpr int SMB_SERVICE = 4;

    SmbParams() = default;
    SmbParams(std::string server, std::string share, std::string service = "");
    SmbParams(const SmbParams&) = default;
    SmbParams& operator=(const SmbParams&) = default;
    virtual ~SmbParams();

    // The domain; when empty, first the "domain" setting upper-cased.
    std::string& getDomain();
    // The service; when empty, first "?????" (any).
    std::string& getService();
    // The service without filling it in.
    std::string getService() const;
    // The credential cache; when empty, first the process's own (real uid).
    // Still empty and required: SMBClientException "No credential cache for
    // %d" (code 10).
    std::string& getCredCache(bool required);
    // credCache becomes the uid's cache (KRB5CCNAME first for our own uid);
    // empty when it has none.
    void uidToCredCache(uid_t uid);
    // \\server\share when both halves are known; otherwise nothing changes.
    void buildUNC();
    // The UNC path, built from the halves when empty. Still empty and
    // required: SMBClientException "Tree is empty" (code 10).
    std::string& getUNC(bool required);
    // Stores the path; a non-empty one has its slashes turned into
    // backslashes and is split into server and share.
    void setUNC(const std::string& path);
    // The server; when empty, the first controller of the domain that
    // serves SMB (NotFoundException "No SMB server found.", code 0, when the
    // domain has none; the next call asks again).
    std::string& getServerName();
    // The tree's UNC name as getUNC gives it, without storing what it
    // builds: what the codecs' tree connect sends.
    std::string getTreeName(bool required) const;

    std::string domain;
    std::string uncPath;
    std::string server;
    std::string share;
    std::string service;
    std::string credCache;
    krb5_dc_locator_fn dcLocator = nullptr;
    krb5_gic_fn gicCallback = nullptr;
    std::shared_ptr<void> gicData;
    krb5_gic_copy_fn gicCopy = nullptr;
    krb5_gic_free_fn gicFree = nullptr;

private:
    // Splits uncPath: "\\" + server + "\" + share (share keeps any deeper
    // path). Anything that does not start with two backslashes, or has no
    // backslash after the server, leaves both halves empty.
    void parseUNC();
};

}  // namespace vexo
