// DCE-style message protection in place: gss_wrap_iov and gss_unwrap_iov
// over a header buffer (the RPC verifier) and the body, without padding, as
// DCE/RPC carries sealed PDUs.
#include <gssapi/gssapi_ext.h>

#include "krb5/gsskerberos.h"
#include "krb5/gsskerberos_internal.h"
#include "runtime/log.h"
#include "runtime/ulkexcept.h"
#include "wire/netbuf.h"

namespace vexo {

void GSSKerberos::wrapInPlace(unsigned char* data, int length, NetBuf& header)
{
    gss_iov_buffer_desc iov[2];
    iov[0].type = GSS_IOV_BUFFER_TYPE_HEADER;
    iov[0].buffer = gss_buffer_desc{0, nullptr};
    iov[1].type = GSS_IOV_BUFFER_TYPE_DATA;
    iov[1].buffer = gss_buffer_desc{static_cast<size_t>(length), data};
    const int confidential = (flags & GSS_C_CONF_FLAG) ? 1 : 0;
    OM_uint32 minor = 0;
    if (GSS_ERROR(gss_wrap_iov_length(&minor, m_securityContext, confidential, GSS_C_QOP_DEFAULT, nullptr, iov, 2)))
        raiseGssKerberosError(__LINE__, minor, "GSSKerberos::wrap failed.");
    NetBuf space;
    space.putFill(0, iov[0].buffer.length);
    iov[0].buffer.value = space.start();
    if (GSS_ERROR(gss_wrap_iov(&minor, m_securityContext, confidential, GSS_C_QOP_DEFAULT, nullptr, iov, 2)))
        raiseGssKerberosError(__LINE__, minor, "GSSKerberos::wrap failed.");
    header.putData(space.start(), iov[0].buffer.length);
}

void GSSKerberos::unwrapInPlace(const unsigned char* header, int headerLength, unsigned char* data, int length)
{
    gss_iov_buffer_desc iov[2];
    iov[0].type = GSS_IOV_BUFFER_TYPE_HEADER;
    iov[0].buffer = gss_buffer_desc{static_cast<size_t>(headerLength), const_cast<unsigned char*>(header)};
    iov[1].type = GSS_IOV_BUFFER_TYPE_DATA;
    iov[1].buffer = gss_buffer_desc{static_cast<size_t>(length), data};
    OM_uint32 minor = 0;
    int sealed = 0;
    if (GSS_ERROR(gss_unwrap_iov(&minor, m_securityContext, &sealed, nullptr, iov, 2)))
        raiseGssKerberosError(__LINE__, minor, "GSSKerberos::unwrap failed!");
    // A token that only signs would pass its clear data off as decrypted.
    if (sealed == 0)
        raiseGssKerberosError(__LINE__, 0, "GSSKerberos::unwrap: the token is not sealed.");
}

}  // namespace vexo
