#include "smb/client/smbfh.h"

#include <cinttypes>
#include <cstdio>

#include "runtime/error_util.h"
#include "runtime/log.h"
#include "smb/client/smbpacket.h"
#include "smb/client/smbserver.h"
#include "smb/client/smbtree.h"
#include "smb/client/smbuser.h"
#include "wire/netbuf.h"

namespace vexo {

namespace {

LoggerPtr fhChannel()
{
    return getLogger("lindra.smb.smbfh");
}

}  // namespace

SmbFH::SmbFH(std::shared_ptr<SmbTree> tree_, const char* filename_, uint32_t disposition_, uint32_t mode_,
             uint32_t desiredAccess_, uint32_t rootFID_, uint32_t createFlags_, uint32_t createOptions_,
             uint32_t shareAccess_, uint32_t fileAttrs_, uint32_t impersonation_)
    : tree(std::move(tree_)),
      filename(filename_ != nullptr ? filename_ : ""),
      disposition(disposition_),
      mode(mode_),
      desiredAccess(desiredAccess_),
      rootFID(rootFID_),
      createFlags(createFlags_),
      createOptions(createOptions_),
      shareAccess(shareAccess_),
      fileAttrs(fileAttrs_),
      impersonation(impersonation_)
{
}

SmbFH::~SmbFH()
{
    try {
        close();
    } catch (const std::exception& e) {
        VEXO_LOG(fhChannel(), Logger::DEBUG, "SMB close of %s failed: %s", filename.c_str(), e.what());
    }
}

bool SmbFH::isValid() const
{
    if (handleKind == KIND_SMB1)
        return fid != 0;
    if (handleKind == KIND_SMB2)
        return persistentId != 0 || volatileId != 0;
    return false;
}

std::string SmbFH::handleText() const
{
    char text[64];
    if (handleKind == KIND_SMB1)
        std::snprintf(text, sizeof(text), "%x", static_cast<unsigned>(fid));
    else if (handleKind == KIND_SMB2)
        std::snprintf(text, sizeof(text), "%" PRIx64 ":%" PRIx64, persistentId, volatileId);
    else
        return "0";
    return text;
}

std::shared_ptr<SmbPacket> SmbFH::codec() const
{
    std::shared_ptr<SmbPacket> packet = tree->getUser(false)->getServer(false)->codec();
    if (!packet)
        throw SMBClientException(__FILE__, __LINE__, "No SMB protocol negotiated for " + filename, 10);
    return packet;
}

void SmbFH::open()
{
    VEXO_LOG(fhChannel(), Logger::TRACE, "I:SMBFH::ntCreateAndX: %s. \n", filename.c_str());
    const std::shared_ptr<SmbPacket> packet = codec();
    NetBuf request;
    NetBuf response;
    if (doPrint)
        packet->openPrintFile(request, *this);
    else
        packet->create(request, *this);
    tree->pktExchange(request, response, false);
    if (doPrint)
        packet->processOpenPrintFile(response, *this);
    else
        packet->processCreate(response, *this);
}

void SmbFH::close()
{
    if (!isValid() || !tree || !tree->isConnected())
        return;
    VEXO_LOG(fhChannel(), Logger::TRACE, "SMBClient::closeFile - Closing file handle - %s.\n", handleText().c_str());
    const std::shared_ptr<SmbPacket> packet = codec();
    NetBuf request;
    NetBuf response;
    packet->close(request, *this);
    fid = 0;
    persistentId = 0;
    volatileId = 0;
    tree->pktExchange(request, response, false);
}

void SmbFH::reopen()
{
    fid = 0;
    persistentId = 0;
    volatileId = 0;
    open();
}

void SmbFH::setPrint()
{
    doPrint = true;
    VEXO_LOG(fhChannel(), Logger::TRACE, "SMBClient::setPrint - use this to do printing.\n");
}

void SmbFH::dump() const
{
    std::printf("SmbFH\n");
    std::printf("filename: %s\n", filename.c_str());
    std::printf("handle:%s\n", handleText().c_str());
    std::printf("disposition: %u\n", disposition);
    std::printf("mode: %u\n", mode);
    std::printf("desiredAccess: %u\n", desiredAccess);
    std::printf("rootFID: %u\n", rootFID);
    std::printf("createFlags: %u\n", createFlags);
    std::printf("createOptions: %u\n", createOptions);
    std::printf("shareAccess: %u\n", shareAccess);
    std::printf("fileAttrs: %u\n", fileAttrs);
    std::printf("impersonation: %u\n", impersonation);
    std::printf("doPrint: %d\n", doPrint ? 1 : 0);
    std::fflush(stdout);
}

}  // namespace vexo
