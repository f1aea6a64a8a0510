// vexo::GSS, one interface for a client security context, and
// vexo::GSSKerberos, its Kerberos 5 implementation over MIT's GSS-API
// (channel "smb.util.kerberos"): credentials from the user's cache, the
// establishment loop with the DC locator and GIC callback attached, the
// "Trusted Path" audit events, the lucid keys, and message protection (MIC,
// wrap, unwrap, the DCE-style header split and join).
#pragma once

// First: it keeps com_err's error_message() a C symbol, which the GSS-API
// Kerberos header would otherwise declare for C++ through krb5.h.
#include "krb5/kerb_wrap.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>

#include <memory>
#include <string>

#include "krb5/gsscred.h"
#include "krb5/krb5ext/krb5ext.h"

namespace vexo {

class NetBuf;

class GSS {
public:
    GSS() = default;
    GSS(const char* targetName, int securityLevel);
    virtual ~GSS() = default;
    GSS(const GSS&) = delete;
    GSS& operator=(const GSS&) = delete;

    virtual const char* getTargetName();
    virtual void setTargetName(const std::string& name);
    virtual void setTargetName(const char* name);
    virtual int getSecurityLevel();
    // Returns the previous level.
    virtual int setSecurityLevel(int level);
    virtual void release();
    virtual int reserved();
    virtual void getMIC(const unsigned char* data, int length, NetBuf& output);
    virtual void verifyMIC(const unsigned char* data, int length, const unsigned char* mic, int micLength);
    virtual void wrap(const unsigned char* data, int length, NetBuf& output);
    virtual void unwrap(const unsigned char* data, int length, NetBuf& output);
    virtual unsigned getFlags();

protected:
    std::string targetName;
    int securityLevel = 0;
    unsigned flags = 0;
};

// Neither copyable nor movable: the mechanism keeps the attached callbacks
// under the address of the context handle between steps.
class GSSKerberos : public GSS {
public:
    GSSKerberos();
    GSSKerberos(const char* targetName, int securityLevel);
    ~GSSKerberos() override;

    void setTargetName(const std::string& name) override;
    void setTargetName(const char* name) override;
    void release() override;
    void getMIC(const unsigned char* data, int length, NetBuf& output) override;
    // Raises when the MIC is wrong, and when integrity is not in force.
    void verifyMIC(const unsigned char* data, int length, const unsigned char* mic, int micLength) override;
    void wrap(const unsigned char* data, int length, NetBuf& output) override;
    // Raises when neither confidentiality nor integrity is in force.
    void unwrap(const unsigned char* data, int length, NetBuf& output) override;

    // Clears the handles (freeing nothing) and the GIC callback; installs
    // krb5_dc_locator_callback and returns it.
    virtual krb5_dc_locator_fn resetCallbacks();
    // The cache used ("" for the default credential). Raises KerberosException.
    virtual std::string initCredentials(const char* cacheName, krb5_dc_locator_fn locator);
    // One establishment step: 0 complete, 1 continue needed; raises
    // KerberosException. The token is written from offset 0 of output.
    virtual int initSecurityContext(const unsigned char* input, int inputLength, NetBuf& output,
                                    unsigned requestFlags);
    virtual void deleteSecurityContext();
    // The session key's bytes.
    virtual std::string getCryptoKey();

    void useDcLocator(const void* enable);
    void setGicCallback(krb5_gic_fn callback, const std::shared_ptr<void>& data, krb5_gic_copy_fn copy,
                        krb5_gic_free_fn freeFn);

    gss_name_t importGSSName(const char* name, char** parsedName);
    void initGSSName();
    void setAllowableEtypes();
    void updateLucidContext(bool force);

    // Joins a DCE-style header and its linked data, then unwraps.
    void unwrap(NetBuf& header, NetBuf& output);
    // DCE style in place (gss_wrap_iov over a header and the data, no
    // padding): the data is encrypted where it lies and the header token
    // appended to header; unwrapInPlace decrypts and checks it the same way.
    virtual void wrapInPlace(unsigned char* data, int length, NetBuf& header);
    virtual void unwrapInPlace(const unsigned char* header, int headerLength, unsigned char* data, int length);
    int defWrapHdrSize();
    int getWrapHdrSize(const gss_buffer_desc* token);

    const GSSCredential& credential() const { return m_credential; }

private:
    void audit(bool granted, OM_uint32 minor);

    KerberosContext m_kerberosContext;
    gss_krb5_lucid_context_v1_t* m_lucidContext = nullptr;
    krb5_dc_locator_fn m_dcLocator = nullptr;
    krb5_gic_fn m_gicCallback = nullptr;
    std::shared_ptr<void> m_gicData;
    krb5_gic_copy_fn m_gicCopy = nullptr;
    krb5_gic_free_fn m_gicFree = nullptr;
    gss_ctx_id_t m_securityContext = GSS_C_NO_CONTEXT;
    GSSCredential m_credential;
    gss_name_t m_gssName = GSS_C_NO_NAME;
    bool m_nameImported = false;
};

}  // namespace vexo
