// Message protection with an established GSSKerberos context: MIC, wrap,
// unwrap, and the DCE-style split of wrap tokens into header and data.
#include "krb5/gsskerberos.h"

#include <memory>

#include "krb5/gss_wrap_header.h"
#include "krb5/gsskerberos_internal.h"
#include "runtime/log.h"
#include "runtime/ulkexcept.h"
#include "wire/netbuf.h"

namespace vexo {
namespace {

gss_buffer_desc bufferOf(const unsigned char* data, int length)
{
    if (data == nullptr || length < 1)
        return gss_buffer_desc{0, nullptr};
    return gss_buffer_desc{static_cast<size_t>(length), const_cast<unsigned char*>(data)};
}

struct OwnedBuffer {
    gss_buffer_desc buffer{0, nullptr};
    ~OwnedBuffer()
    {
        OM_uint32 minor = 0;
        gss_release_buffer(&minor, &buffer);
    }
    bool empty() const { return buffer.value == nullptr || buffer.length == 0; }
};

}  // namespace

void GSSKerberos::getMIC(const unsigned char* data, int length, NetBuf& output)
{
    if (!(flags & GSS_C_INTEG_FLAG)) {
        VEXO_LOG(gssKerberosLogger(), Logger::DEBUG, "GSSKerberos::getMIC: Integrity flags is not enabled.");
        return;
    }
    VEXO_LOG(gssKerberosLogger(), Logger::TRACE, "Get the MIC for integrity check.");
    gss_buffer_desc message = bufferOf(data, length);
    OwnedBuffer mic;
    OM_uint32 minor = 0;
    if (GSS_ERROR(gss_get_mic(&minor, m_securityContext, GSS_C_QOP_DEFAULT, &message, &mic.buffer)))
        raiseGssKerberosError(__LINE__, minor, "getMIC failed");
    if (!mic.empty())
        output.putData(mic.buffer.value, mic.buffer.length);
}

void GSSKerberos::verifyMIC(const unsigned char* data, int length, const unsigned char* mic, int micLength)
{
    if (!(flags & GSS_C_INTEG_FLAG)) {
        // A MIC nobody checks would let a forged packet pass as checked.
        VEXO_LOG(gssKerberosLogger(), Logger::DEBUG, "GSSKerberos::verifyMIC: Integrity flags is not enabled.");
        throw KerberosException(-1, "GSSKerberos::verifyMIC: Integrity flags is not enabled.", GSS_KERBEROS_SOURCE,
                                __LINE__);
    }
    VEXO_LOG(gssKerberosLogger(), Logger::TRACE, "verify received the MIC.");
    gss_buffer_desc message = bufferOf(data, length);
    gss_buffer_desc token = bufferOf(mic, micLength);
    OM_uint32 minor = 0;
    if (GSS_ERROR(gss_verify_mic(&minor, m_securityContext, &message, &token, nullptr)))
        raiseGssKerberosError(__LINE__, minor, "verifyMIC failed");
}

void GSSKerberos::unwrap(const unsigned char* data, int length, NetBuf& output)
{
    if (!(flags & (GSS_C_CONF_FLAG | GSS_C_INTEG_FLAG))) {
        // Passing unverified data on would let a forged packet through.
        VEXO_LOG(gssKerberosLogger(), Logger::DEBUG,
                 "GSSKerberos::unwrap: Neither confidentiality nor integrity flags are enabled.");
        throw KerberosException(-1, "GSSKerberos::unwrap: Neither confidentiality nor integrity flags are enabled.",
                                GSS_KERBEROS_SOURCE, __LINE__);
    }
    VEXO_LOG(gssKerberosLogger(), Logger::TRACE, "Decrypting the message (size=%d)", length);
    gss_buffer_desc token = bufferOf(data, length);
    OwnedBuffer message;
    OM_uint32 minor = 0;
    if (GSS_ERROR(gss_unwrap(&minor, m_securityContext, &token, &message.buffer, nullptr, nullptr)))
        raiseGssKerberosError(__LINE__, minor, "GSSKerberos::unwrap failed!");
    if (!message.empty())
        output.putData(message.buffer.value, message.buffer.length);
    VEXO_LOG(gssKerberosLogger(), Logger::TRACE, "Decrypted message (size=%d)",
             static_cast<int>(message.buffer.length));
}

void GSSKerberos::wrap(const unsigned char* data, int length, NetBuf& output)
{
    if (!(flags & (GSS_C_CONF_FLAG | GSS_C_INTEG_FLAG))) {
        VEXO_LOG(gssKerberosLogger(), Logger::DEBUG,
                 "GSSKerberos::wrap: Neither confidentiality nor integrity flags are enabled.");
        if (data != nullptr && length > 0)
            output.putData(data, static_cast<uint64_t>(length));
        return;
    }
    VEXO_LOG(gssKerberosLogger(), Logger::TRACE, "Encrypt the message (size=%d)", length);
    gss_buffer_desc message = bufferOf(data, length);
    OwnedBuffer token;
    OM_uint32 minor = 0;
    const OM_uint32 major = gss_wrap(&minor, m_securityContext, (flags & GSS_C_CONF_FLAG) ? 1 : 0, GSS_C_QOP_DEFAULT,
                                     &message, nullptr, &token.buffer);
    LoggerPtr log = gssKerberosLogger();
    if (log && log->isLevelEnabled(Logger::TRACE))
        log->hexData(Logger::TRACE, "### GSS Wrap: GSS wrap output ...", token.buffer.value, token.buffer.length);
    if (GSS_ERROR(major))
        raiseGssKerberosError(__LINE__, minor, "GSSKerberos::wrap failed.");
    if (token.empty())
        return;
    const auto* bytes = static_cast<const uint8_t*>(token.buffer.value);
    if (!(flags & GSS_C_DCE_STYLE)) {
        output.putData(bytes, token.buffer.length);
        return;
    }

    // Sizes are 8-bit values on the wire of the verifier.
    const uint8_t h = static_cast<uint8_t>(getWrapHdrSize(&token.buffer));
    const uint64_t headerStart = output.cursorOffset();
    if (m_lucidContext != nullptr && m_lucidContext->protocol == 0) {
        const uint8_t d = static_cast<uint8_t>(defWrapHdrSize());
        const uint8_t inner = static_cast<uint8_t>(d - 2);
        const uint64_t from = 2u + static_cast<uint8_t>(h - d);
        if (from + inner > token.buffer.length)
            raiseGssKerberosError(__LINE__, 0, "GSSKerberos::wrap failed.");
        output.putUint8(bytes[0]);
        output.putUint8(inner);
        output.putData(bytes + from, inner);
    } else {
        if (h > token.buffer.length)
            raiseGssKerberosError(__LINE__, 0, "GSSKerberos::wrap failed.");
        output.putData(bytes, h);
    }
    if (log && log->isLevelEnabled(Logger::TRACE))
        log->hexData(Logger::TRACE, "### GSS Wrap: GSS wrap Massage header ...", output.start() + headerStart,
                     output.cursorOffset() - headerStart);
    auto data2 = std::make_unique<NetBuf>();
    data2->putData(bytes + h, token.buffer.length - h);
    output.link(data2.get());
    NetBuf* linked = data2.release();
    output.setOwnsLinked(true);
    if (log && log->isLevelEnabled(Logger::TRACE))
        log->hexData(Logger::TRACE, "### GSS Wrap: GSS wrap Massage output ...", linked->start(), linked->size());
    VEXO_LOG(log, Logger::TRACE, "DCE_STYLE: gss_wrap Header size=%d, encData size=%d.", static_cast<int>(h),
             static_cast<int>(token.buffer.length - h));
}

void GSSKerberos::unwrap(NetBuf& header, NetBuf& output)
{
    const int d = defWrapHdrSize();
    NetBuf token;
    joinDceWrapToken(header, d, m_lucidContext != nullptr && m_lucidContext->protocol == 0, token);
    unwrap(token.start(), static_cast<int>(token.size()), output);
}

int GSSKerberos::defWrapHdrSize()
{
    if (!(flags & GSS_C_DCE_STYLE) || m_lucidContext == nullptr)
        return 0;
    const int size = dceWrapHeaderSize(static_cast<int>(m_lucidContext->protocol),
                                       m_lucidContext->rfc1964_kd.ctx_key.type, (flags & GSS_C_CONF_FLAG) != 0);
    VEXO_LOG(gssKerberosLogger(), Logger::DEBUG, "Default gss_wrap header size = %d", size);
    return size;
}

int GSSKerberos::getWrapHdrSize(const gss_buffer_desc* token)
{
    if (m_lucidContext == nullptr || m_lucidContext->protocol != 0)
        return defWrapHdrSize();
    const int size = token == nullptr ? 0
                                      : rfc1964TokenHeaderSize(static_cast<const uint8_t*>(token->value),
                                                               token->length, defWrapHdrSize());
    VEXO_LOG(gssKerberosLogger(), Logger::DEBUG, "GSSKerberos::getWrapHdrSize: gss_wrap header len of the buffer -  %d",
             size);
    return size;
}

}  // namespace vexo
