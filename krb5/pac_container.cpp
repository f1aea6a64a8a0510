// The PAC container (PACTYPE and its PAC_INFO_BUFFER entries) and the DER of
// the authorization-data element around it.
#include "krb5/pac.h"

#include "krb5/pac_log.h"
#include "runtime/error_util.h"
#include "runtime/string_util.h"

#include <algorithm>
#include <climits>

namespace vexo {

namespace {

constexpr uint64_t AD_WIN2K_PAC = 128;
constexpr int PAC_AUTHTYPE_RC = 160;

enum PacBufferType : uint32_t {
    LOGON_INFO = 1,
    SERVER_CHECKSUM = 6,
    KDC_CHECKSUM = 7,
};

[[noreturn]] void failTag(const char* file, int line, const char* format, uint8_t found)
{
    throw BadDataException(file, line, stringPrintf(format, static_cast<int>(found)), found);
}

void expectTag(pac::Buffer& R, uint8_t tag, const char* format)
{
    const uint8_t found = R.getByte();
    if (found != tag)
        failTag(__FILE__, __LINE__, format, found);
}

int32_t viewLength(std::size_t length)
{
    return static_cast<int32_t>(std::min<std::size_t>(length, INT32_MAX));
}

}  // namespace

void parsePacAuthData(const krb5_authdata& element, PacInfo& info)
{
    const LoggerPtr& logger = pac::pacLogger();
    pac::Buffer R(viewLength(element.length), element.contents, false);
    if (logger)
        logger->hexData(Logger::TRACE, "### Complete Authorization Data going to be parsed ...", element.contents,
                        static_cast<std::size_t>(R.size()));

    expectTag(R, 0x30, "PAC format error: ASN_SEQUENCE 1 != %d");
    R.getAsnLength();
    expectTag(R, 0x30, "PAC format error: ASN_SEQUENCE 2 != %d");
    R.getAsnLength();
    expectTag(R, 0xA0, "PAC format error: ASN_APP_DEFINED != %d");
    R.getAsnLength();
    if (R.getByte() != 0x02)
        throw BadDataException(__FILE__, __LINE__, "PAC asn1 format error", 0);
    // The whole ad-type must be AD-WIN2K-PAC: a value such as 0x180 whose
    // lowest byte happens to be 0x80 is something else.
    const uint64_t adType = R.getInteger(R.getAsnLength());
    if (adType != AD_WIN2K_PAC) {
        throw BadDataException(__FILE__, __LINE__,
                               stringPrintf("PAC format error: MS_PAC_AUTHTYPE != %llu",
                                            static_cast<unsigned long long>(adType)),
                               PAC_AUTHTYPE_RC);
    }
    expectTag(R, 0xA1, "PAC format error: ASN_APP_DEFINED | 1 != %d");
    R.getAsnLength();
    expectTag(R, 0x04, "PAC format error: ASN_OCTETSTRING != %d");
    R.getAsnLength();
    ParseADWin2KPAC(R, info);
}

void ParseADWin2KPAC(pac::Buffer& R, PacInfo& info)
{
    const LoggerPtr& logger = pac::pacLogger();
    const int64_t payloadOffset = R.offset();
    const uint32_t cBuffers = R.getUint32();
    const uint32_t version = R.getUint32();
    if (version != 0)
        throw BadDataException(__FILE__, __LINE__, "PAC format error", static_cast<int>(version));
    VEXO_LOG(logger, Logger::TRACE, "PAC version %lu, cBuffers %lu, payloadOffset: %d", 0UL,
             static_cast<unsigned long>(cBuffers), static_cast<int>(payloadOffset));

    const uint64_t pacBytes = static_cast<uint64_t>(R.size() - payloadOffset);
    for (uint32_t i = 0; i < cBuffers; ++i) {
        const uint32_t ulType = R.getUint32();
        const uint32_t cbBufferSize = R.getUint32();
        const uint64_t bufferOffset = R.getUint64();
        VEXO_LOG(logger, Logger::TRACE, "cBuffer %u: type: %lu, cbBufferSize: %lu, offset: %llu", i,
                 static_cast<unsigned long>(ulType), static_cast<unsigned long>(cbBufferSize),
                 static_cast<unsigned long long>(bufferOffset));

        const char* title = nullptr;
        switch (ulType) {
        case LOGON_INFO:
            title = "### PAC parsing: LogonInfo portion buffer ...";
            break;
        case SERVER_CHECKSUM:
            title = "### PAC parsing: Server signature portion buffer ...";
            break;
        case KDC_CHECKSUM:
            title = "### PAC parsing: KDC signature portion buffer ...";
            break;
        default:
            continue;
        }
        // An entry must lie inside the PAC: rejected before any of it is read.
        if (bufferOffset > pacBytes || cbBufferSize > pacBytes - bufferOffset)
            throw BadDataException(__FILE__, __LINE__, "peekByte PAC Buffer overrun", 0);
        const uint8_t* at = R.start() + payloadOffset + bufferOffset;
        pac::Buffer sub(static_cast<int32_t>(cbBufferSize), at, true);
        if (logger)
            logger->hexData(Logger::TRACE, title, at, cbBufferSize);
        if (ulType == LOGON_INFO)
            DoLogonInfo(sub, info, false);
        else
            parsePacSignature(sub, ulType == SERVER_CHECKSUM ? info.serverSignature : info.kdcSignature);
    }
}

void parsePacBytes(const void* data, std::size_t length, PacInfo& info)
{
    pac::Buffer R(viewLength(length), static_cast<const uint8_t*>(data), false);
    ParseADWin2KPAC(R, info);
}

void parsePacSignature(pac::Buffer& B, PacSignature& signature)
{
    const LoggerPtr& logger = pac::pacLogger();
    signature = PacSignature();
    std::size_t checksumLength = 0;
    try {
        signature.SignatureType = static_cast<int32_t>(B.getUint32());
        // The library ignores the context for this lookup.
        const krb5_error_code code = krb5_c_checksum_length(nullptr, signature.SignatureType, &checksumLength);
        if (code != 0) {
            throw BadDataException(__FILE__, __LINE__,
                                   stringPrintf("Server Signature Type %d is unknown", signature.SignatureType),
                                   static_cast<int>(code));
        }
        // A checksum reaching past the buffer stays empty; the next stage
        // reports it.
        if (B.remaining() >= 0 && checksumLength <= static_cast<uint64_t>(B.remaining()))
            signature.Signature.assign(reinterpret_cast<const char*>(B.cursor()), checksumLength);
    } catch (const BadDataException& e) {
        VEXO_LOG(logger, Logger::INFO, "Failed to parse signature in PAC: %s (rc=%d)", e.what(), e.rc());
        return;
    }
    try {
        B.skip(checksumLength);
        if (B.remaining() == 0)
            return;
        signature.RODCIdentifier = B.getUint16();
    } catch (const BadDataException& e) {
        VEXO_LOG(logger, Logger::DEBUG, "Signature is available but failed to read RODC ID/kvno in PAC: %s (rc=%d)",
                 e.what(), e.rc());
    }
}

}  // namespace vexo
