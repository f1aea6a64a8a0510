// SmbServer: signing requests and checking the signatures of responses
// (MD5 for SMB1, HMAC-SHA256 for SMB 2.0.2, AES-128-CMAC for SMB 3.0).
#include <krb5.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <type_traits>

#include "crypto/kcrypt.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/ulkexcept.h"
#include "smb/client/messagebytes.h"
#include "smb/client/smbpacket.h"
#include "smb/client/smbserver.h"
#include "smb/client/smbwipe.h"
#include "smb/utils/bufguard.h"
#include "wire/netbuf.h"
#include "smb/client/smb_channels.h"

namespace vexo {

namespace {

constexpr krb5_cksumtype kUnkeyedMd5 = 7;
constexpr std::size_t kSmb2KeySize = 16;

// Compares every byte whatever the first difference.
bool sameBytes(const std::string& received, const uint8_t* computed, std::size_t computedLength)
{
    if (received.empty() || computedLength < received.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < received.size(); ++i)
        difference |= static_cast<unsigned char>(received[i]) ^ computed[i];
    return difference == 0;
}

// A cloned library context, freed however the scope is left.
struct ContextFree {
    void operator()(krb5_context context) const { krb5_free_context(context); }
};
using ContextHolder = std::unique_ptr<std::remove_pointer_t<krb5_context>, ContextFree>;

// A checksum's contents, freed with the context that made them.
struct ChecksumHolder {
    explicit ChecksumHolder(krb5_context ctx) : context(ctx) {}
    ~ChecksumHolder() { krb5_free_checksum_contents(context, &checksum); }
    ChecksumHolder(const ChecksumHolder&) = delete;
    ChecksumHolder& operator=(const ChecksumHolder&) = delete;

    krb5_context context;
    krb5_checksum checksum{};
};

}  // namespace

void SmbServer::signPacket(const std::string& key, uint32_t sequence, NetBuf& signature, NetBuf& request)
{
    BufGuard keep(request);
    if (signingActive()) {
        // The signed flag is part of what the signature covers: set it
        // (no signature bytes yet) before anything is computed.
        m_codec->setSignature(request, std::string());
        m_codec->prepareSignatureField(request, sequence);
        m_codec->setMessageId(request, messageCounter());
        const MessageView message(request, 4);
        signature.reset();
        generateSignature(key, message.data(), message.size(), signature, m_codec->signAlgorithmName());
        VEXO_LOG(detail::serverChannel(), Logger::TRACE, "SMB client signs %s request",
                 m_codec->commandNameOf(request).c_str());
        m_codec->setSignature(request,
                              std::string(reinterpret_cast<const char*>(signature.start()), signature.size()));
    } else {
        m_codec->prepareSignatureField(request, 0);
        m_codec->setMessageId(request, messageCounter());
        VEXO_LOG(detail::serverChannel(), Logger::TRACE, "SMB client DOSE NOT sign %s request",
                 m_codec->commandNameOf(request).c_str());
    }
}

void SmbServer::checkSignature(const std::string& key, uint32_t sequence, NetBuf& response)
{
    VEXO_LOG(detail::serverChannel(), Logger::TRACE, "SMB Check Signature (ssn=%d) m_gss=%p m_signingRequired=%d ",
             static_cast<int>(sequence), static_cast<const void*>(m_gss), m_signingRequired ? 1 : 0);
    if (!m_codec)
        return;
    if (!signingActive()) {
        if (m_codec->m_mesgIsSigned && !m_codec->m_mesgIsEncrypted)
            VEXO_LOG(detail::serverChannel(), Logger::TRACE,
                     "SMB client DOES NOT verify signature for %s response because signing is not ready on client "
                     "side",
                     m_codec->commandNameOf(response).c_str());
        return;
    }
    if (m_codec->m_mesgIsEncrypted) {
        VEXO_LOG(detail::serverChannel(), Logger::TRACE,
                 "SMB client DOES NOT verify signature for %s response because it's encrypted",
                 m_codec->commandNameOf(response).c_str());
        return;
    }
    if (!m_codec->m_mesgIsSigned) {
        VEXO_LOG(detail::serverChannel(), Logger::TRACE,
                 "SMB client DOES NOT verify signature for %s response because it's NOT signed",
                 m_codec->commandNameOf(response).c_str());
        // Once a key exists an unsigned answer is as good as forged, error
        // answers included.
        if (m_codec->unsignedAnswerAllowed())
            return;
        throw SMBClientException(__FILE__, __LINE__, "SMB Check Signature: Received message is not signed.", 2);
    }

    BufGuard keep(response);
    std::string received;
    SecretWiper wipeReceived(received);
    m_codec->takeSignature(response, received, sequence);
    m_codec->prepareSignatureField(response, sequence);
    const MessageView message(response, 4);
    NetBuf computed;
    generateSignature(key, message.data(), message.size(), computed, m_codec->signAlgorithmName());
    if (!sameBytes(received, computed.start(), computed.size()))
        throw SMBClientException(__FILE__, __LINE__,
                                 "SMB Check Signature: Received Signature is different from computed signature.", 2);
    VEXO_LOG(detail::serverChannel(), Logger::TRACE, "SMB client successfully verified signature for %s response",
             m_codec->commandNameOf(response).c_str());
}

void SmbServer::generateSignature(const std::string& key, const void* data, std::size_t length, NetBuf& output,
                                  const std::string& algorithm)
{
    if (algorithm == "md5") {
        if (key.empty())
            VEXO_LOG(detail::serverChannel(), Logger::WARN, "generateSignature - Session key length < = 0 (length=%d)",
                     static_cast<int>(key.size()));
        std::string keyed = key;
        SecretWiper wipeKeyed(keyed);
        keyed.append(static_cast<const char*>(data), length);
        const ContextHolder context(m_kerberosContext.clone());
        krb5_data input{};
        input.length = static_cast<unsigned int>(keyed.size());
        input.data = keyed.data();
        ChecksumHolder digest(context.get());
        const krb5_error_code rc =
            krb5_c_make_checksum(context.get(), kUnkeyedMd5, nullptr, 0, &input, &digest.checksum);
        if (rc != 0) {
            char text[96];
            std::snprintf(text, sizeof(text), "generateSignature - Unable to make checksum (err=%d)",
                          static_cast<int>(rc));
            throw KerberosException(static_cast<int>(rc), text, __FILE__, __LINE__);
        }
        output.putData(digest.checksum.contents, digest.checksum.length);
    } else if (algorithm == "hmac-sha256") {
        std::string key16(key, 0, std::min(key.size(), kSmb2KeySize));
        SecretWiper wipeKey(key16);
        key16.resize(kSmb2KeySize, '\0');
        std::string mac;
        SecretWiper wipeMac(mac);
        hmacSha256(key16, std::string(static_cast<const char*>(data), length), mac);
        output.putData(mac.data(), mac.size());
    } else if (algorithm == "aes-128-cmac") {
        std::string mac;
        KCrypt::aes128CmacSign(static_cast<const unsigned char*>(data), length, mac, key);
        output.putData(mac.data(), mac.size());
    }
}

}  // namespace vexo
