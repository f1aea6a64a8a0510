// NtlmSSP: the acceptor's side (reading NEGOTIATE and AUTHENTICATE, building
// CHALLENGE with its target information).
#include <algorithm>
#include <cctype>

#include "msrpc/ntlmssp.h"
#include "msrpc/ntlmssp_secret.h"
#include "msrpc/ntlmssp_signature.h"
#include "wire/netbuf.h"
#include "wire/w2s.h"

namespace vexo {

namespace {

std::string mapCase(std::string s, int (*f)(int))
{
    std::transform(s.begin(), s.end(), s.begin(), [f](unsigned char c) { return static_cast<char>(f(c)); });
    return s;
}

NetBuf& loaded(NetBuf& buffer, const std::string& bytes)
{
    buffer.putData(bytes.data(), bytes.size());
    buffer.setCursor(0);
    return buffer;
}

}  // namespace

uint32_t NtlmSSP::challengeFlags(uint32_t clientFlags)
{
    if (clientFlags == 0)
        return DEFAULT_FLAGS;
    return (clientFlags & ~NEGOTIATE_OEM) | NEGOTIATE_UNICODE | TARGET_TYPE_DOMAIN | NEGOTIATE_TARGET_INFO;
}

std::string NtlmSSP::genTargetInfo(const std::string& nbDomain, const std::string& nbComputer,
                                   const std::string& dnsDomain, const std::string& dnsComputer,
                                   const std::string& dnsTree)
{
    NetBuf buffer;
    buffer.putAvPair(2, mapCase(nbDomain, ::toupper));
    buffer.putAvPair(1, mapCase(nbComputer, ::toupper));
    buffer.putAvPair(4, mapCase(dnsDomain, ::tolower));
    buffer.putAvPair(3, mapCase(dnsComputer, ::tolower));
    buffer.putAvPair(5, mapCase(dnsTree, ::tolower));
    buffer.putUint32(0);  // MsvAvEOL
    return std::string(reinterpret_cast<const char*>(buffer.start()), buffer.size());
}

void NtlmSSP::setMsgType1(NetBuf& buffer)
{
    const uint32_t base = buffer.cursorOffset();
    if (buffer.size() > base)
        traceHex("NtlmSSP::setMsgType1", buffer.cursor(), buffer.size() - base);
    chkSigAndMsgType(buffer, 1);
    negotiateFlags = buffer.getUint32();
    domain = buffer.getSecBufferBytes(base);
    workstation = buffer.getSecBufferBytes(base);
}

void NtlmSSP::setMsgType1(const std::string& bytes)
{
    NetBuf buffer;
    setMsgType1(loaded(buffer, bytes));
}

std::string NtlmSSP::genChallenge(const std::string& nbDomain, const std::string& nbComputer,
                                  const std::string& dnsDomain, const std::string& dnsComputer,
                                  const std::string& dnsTree)
{
    serverChallenge = randomBytes(8, fixedValues);
    targetInfo = genTargetInfo(nbDomain, nbComputer, dnsDomain, dnsComputer, dnsTree);
    const UString targetName = S2U(nbDomain, 0);
    NetBuf buffer;
    buffer.putData(ntlmssp::kSignature, sizeof(ntlmssp::kSignature));
    buffer.putUint32(2);
    uint32_t offset = 56;
    buffer.putSecBufferHeader(offset, targetName, false);
    buffer.putUint32(challengeFlags(negotiateFlags));
    buffer.putData(serverChallenge.data(), serverChallenge.size());
    buffer.putFill(0, 8);  // Reserved
    buffer.putSecBufferHeader(offset, targetInfo, false);
    buffer.putFill(0, 8);  // Version
    if (!targetName.empty())
        buffer.putUnicodeUnits(targetName.c_str(), static_cast<uint32_t>(targetName.size()));
    buffer.putData(targetInfo.data(), targetInfo.size());
    return std::string(reinterpret_cast<const char*>(buffer.start()), buffer.size());
}

void NtlmSSP::setMsgType3(NetBuf& buffer)
{
    const uint32_t base = buffer.cursorOffset();
    if (buffer.size() > base)
        traceHex("NtlmSSP::setMsgType3", buffer.cursor(), buffer.size() - base);
    chkSigAndMsgType(buffer, 3);
    ntlmssp::replace(lmResponse, buffer.getSecBufferBytes(base));
    ntlmssp::replace(ntResponse, buffer.getSecBufferBytes(base));
    domain = buffer.getSecBufferBytes(base);
    user = buffer.getSecBufferBytes(base);
    workstation = buffer.getSecBufferBytes(base);
}

void NtlmSSP::setMsgType3(const std::string& bytes)
{
    NetBuf buffer;
    buffer.setSensitive(true);
    setMsgType3(loaded(buffer, bytes));
}

}  // namespace vexo
