// SMBClient: file information, links, directories, delete and rename,
// remote copies and the directory query of SMBSrchList. Where the dialect
// has only handle-based requests (SMB2), these open the path first.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/error_util.h"
#include "runtime/log.h"
#include "smb/client/fileinfo.h"
#include "smb/client/smbclient.h"
#include "smb/client/smbfh.h"
#include "smb/client/smb1packet.h"
#include "smb/client/smbpacket.h"
#include "smb/client/smbsearch.h"
#include "wire/netbuf.h"
#include "wire/secdesc.h"
#include "smb/client/smb_channels.h"

namespace vexo {

namespace {

constexpr uint32_t STATUS_NO_MORE_FILES = 0x80000006;
constexpr uint32_t STATUS_NO_SUCH_FILE = 0xC000000F;
// The codec's answer where the dialect needs a handle.
constexpr int NEEDS_HANDLE = 14;
// The server does not know the information level.
constexpr int UNKNOWN_LEVEL = 124;
// Room a read or write answer's header takes from a copy's chunk.
constexpr uint32_t kCopyReserve = 68;

struct OpenValues {
    uint32_t disposition;
    uint32_t desiredAccess;
    uint32_t createOptions;
    uint32_t shareAccess;
};

constexpr OpenValues kGetRemote{1, 0x1, 0, 3};
constexpr OpenValues kPutRemote{0, 0x120116, 0, 3};
constexpr OpenValues kCreateLink{0, 0x2019F, 0, 3};
constexpr OpenValues kQueryPath{1, 0x81, 0, 3};
constexpr OpenValues kSetPath{1, 0x20198, 0, 3};
constexpr OpenValues kSearchDir{1, 0x81, 0, 3};
constexpr OpenValues kMakeDir{2, 0x81, 0x1, 3};
constexpr OpenValues kRemoveDir{1, 0x10080, 0x1, 7};
constexpr OpenValues kDelete{1, 0x10080, 0x40, 7};
constexpr OpenValues kRename{1, 0x10080, 0, 7};

std::shared_ptr<SmbFH> openWith(SMBClient& client, const std::string& path, const OpenValues& v)
{
    return client.openFile(path.c_str(), v.disposition, 0, v.desiredAccess, 0, 0, v.createOptions, v.shareAccess, 0,
                           2);
}

uint32_t copyChunk(uint32_t limit)
{
    if (limit <= kCopyReserve)
        throw SMBClientException(__FILE__, __LINE__, "SMB copy: the server's transfer size leaves no room", 5);
    return limit - kCopyReserve;
}

}  // namespace

void SMBClient::queryFileInfo(const std::shared_ptr<SmbFH>& handle, FileInfo& info)
{
    const std::shared_ptr<SmbPacket> packet = codec();
    NetBuf request;
    NetBuf response;
    packet->queryFileInfo(request, *handle, info, packet->getMaxTransactSize());
    doPktExchange(request, response, false);
    uint32_t dataOffset = 0;
    uint32_t dataCount = 0;
    packet->processQueryFileInfo(response, dataOffset, dataCount);
    if (dataCount == 0)
        throw SMBException(__FILE__, __LINE__,
                           "SMBClient::queryFileInfo - server returns no FileInfo.Make sure the request path is a file.",
                           static_cast<int>(0xC000000D));
    response.setCursor(dataOffset);
    response.chkEOB(NetBuf::READ, dataCount);
    info.unmarshal(response, dataCount);
}

void SMBClient::setFileInfo(const std::shared_ptr<SmbFH>& handle, FileInfo& info)
{
    const std::shared_ptr<SmbPacket> packet = codec();
    NetBuf request;
    NetBuf response;
    packet->setFileInfo(request, *handle, info);
    doPktExchange(request, response, false);
    packet->processSetInfo(response);
}

void SMBClient::queryPathInfo(const std::string& path, FileInfo& info)
{
    try {
        const std::shared_ptr<SmbPacket> packet = codec();
        NetBuf request;
        NetBuf response;
        packet->queryPathInfo(request, path, info);
        doPktExchange(request, response, true);
        uint32_t dataOffset = 0;
        uint32_t dataCount = 0;
        packet->processQueryPathInfo(response, dataOffset, dataCount);
        response.setCursor(dataOffset);
        response.chkEOB(NetBuf::READ, dataCount);
        info.unmarshal(response, dataCount);
        return;
    } catch (const SMBException& e) {
        if (e.rc() != NEEDS_HANDLE)
            throw;
    }
    VEXO_LOG(detail::clientChannel(), Logger::DEBUG, "Create a file handle and do query file info.");
    const std::shared_ptr<SmbFH> handle = openWith(*this, path, kQueryPath);
    queryFileInfo(handle, info);
    closeFile(handle);
}

void SMBClient::setPathInfo(const std::string& path, FileInfo& info)
{
    for (int attempt = 1; attempt <= 2; ++attempt) {
        try {
            if (m_flags & SET_PATH_INFO_BY_HANDLE) {
                const std::shared_ptr<SmbFH> handle = openWith(*this, path, kSetPath);
                setFileInfo(handle, info);
                closeFile(handle);
            } else {
                const std::shared_ptr<SmbPacket> packet = codec();
                NetBuf request;
                NetBuf response;
                packet->setPathInfo(request, path, info);
                doPktExchange(request, response, true);
                packet->processSetInfo(response);
            }
            return;
        } catch (const SMBException& e) {
            VEXO_LOG(detail::clientChannel(), Logger::DEBUG, "setPathInfo: error=0x%x\n",
                     static_cast<unsigned>(e.rc()));
            if (e.rc() != NEEDS_HANDLE && e.rc() != UNKNOWN_LEVEL)
                throw;
            m_flags |= SET_PATH_INFO_BY_HANDLE;
        }
    }
}

std::string SMBClient::queryLinkTarget(const std::string& path, int32_t level)
{
    FileInfo info(FileInfo::FILE_INFO, level);
    queryPathInfo(path, info);
    info.chkPopulated(FileInfo::POP_LINK_TARGET);
    return info.linkTarget;
}

void SMBClient::createLink(const std::string& path, const std::string& target, int32_t level)
{
    closeFile(openWith(*this, path, kCreateLink));
    FileInfo info(FileInfo::FILE_INFO, level);
    info.linkTarget = target;
    info.populated |= FileInfo::POP_LINK_TARGET;
    setPathInfo(path, info);
}

void SMBClient::makeDirectory(const std::string& path)
{
    VEXO_LOG(detail::clientChannel(), Logger::DEBUG, "SMB mkdir %s", path.c_str());
    closeFile(openWith(*this, path, kMakeDir));
}

void SMBClient::removeDirectory(const std::string& path)
{
    VEXO_LOG(detail::clientChannel(), Logger::DEBUG, "SMB rmdir %s", path.c_str());
    const std::shared_ptr<SmbFH> handle = openWith(*this, path, kRemoveDir);
    FileInfo info(FileInfo::FILE_INFO, 13);
    setFileInfo(handle, info);
    closeFile(handle);
}

void SMBClient::deleteFile(const std::string& path)
{
    VEXO_LOG(detail::clientChannel(), Logger::DEBUG, "SMB delete file %s", path.c_str());
    const std::shared_ptr<SmbFH> handle = openWith(*this, path, kDelete);
    FileInfo info(FileInfo::FILE_INFO, 13);
    setFileInfo(handle, info);
    closeFile(handle);
}

void SMBClient::renameFile(const std::string& oldName, const std::string& newName, uint16_t searchAttributes)
{
    VEXO_LOG(detail::clientChannel(), Logger::DEBUG, "SMB rename %s to %s attributes=0x%x", oldName.c_str(),
             newName.c_str(), static_cast<unsigned>(searchAttributes));
    const std::shared_ptr<SmbPacket> packet = codec();
    if (packet->hasRenameCmd()) {
        NetBuf request;
        NetBuf response;
        packet->rename(request, oldName, newName, searchAttributes);
        doPktExchange(request, response, true);
        return;
    }
    const std::shared_ptr<SmbFH> handle = openWith(*this, oldName, kRename);
    FileInfo info(FileInfo::FILE_INFO, 10);
    info.name = newName;
    info.populated |= FileInfo::POP_NAME;
    setFileInfo(handle, info);
    closeFile(handle);
}

namespace {

constexpr uint32_t STATUS_BUFFER_TOO_SMALL = 0xC0000023;

Smb1Packet& smb1Of(const std::shared_ptr<SmbPacket>& packet)
{
    auto* one = dynamic_cast<Smb1Packet*>(packet.get());
    if (one == nullptr)
        throw SMBException(__FILE__, __LINE__, "This dialect is currently not implemented in SMB2.", 12);
    return *one;
}

}  // namespace

void SMBClient::ntTransGetSecDesc(const std::shared_ptr<SmbFH>& handle, uint32_t securityInformation,
                                  SecurityDescriptor& descriptor)
{
    const std::shared_ptr<SmbPacket> packet = codec();
    Smb1Packet& one = smb1Of(packet);
    uint32_t maxData = 512;
    for (int attempt = 0; attempt < 5; ++attempt) {
        NetBuf request;
        NetBuf response;
        one.queryNtSecurityDesc(request, handle->fid, securityInformation, maxData);
        bool tooSmall = false;
        try {
            doPktExchange(request, response, false);
        } catch (const SMBException& e) {
            if (static_cast<uint32_t>(e.rc()) != STATUS_BUFFER_TOO_SMALL)
                throw;
            tooSmall = true;
        }
        const uint32_t needed = one.processQueryNtSecurityDesc(response);
        if (!tooSmall) {
            descriptor.unmarshal(response);
            return;
        }
        maxData = needed;
    }
    throw SMBException(__FILE__, __LINE__, "SMBClient::ntTransGetSecDesc - too many retries",
                       static_cast<int>(STATUS_BUFFER_TOO_SMALL));
}

void SMBClient::ntTransSetSecDesc(const std::shared_ptr<SmbFH>& handle, const SecurityDescriptor& descriptor)
{
    const std::shared_ptr<SmbPacket> packet = codec();
    Smb1Packet& one = smb1Of(packet);
    NetBuf request;
    NetBuf response;
    one.setNtSecurityDesc(request, handle->fid, descriptor);
    descriptor.marshal(request);
    doPktExchange(request, response, false);
    one.processSetNtSecurityDesc(response);
}

void SMBClient::getRemoteFile(const std::string& remoteName, FILE* local, bool convert)
{
    VEXO_LOG(detail::clientChannel(), Logger::DEBUG, "SMB getRemoteFile - remoteFile=%s fhDst=%p convertCRLF=%d",
             remoteName.c_str(), static_cast<void*>(local), convert ? 1 : 0);
    const std::shared_ptr<SmbFH> handle = openWith(*this, remoteName, kGetRemote);
    FileInfo info(FileInfo::FILE_INFO, 22);
    queryFileInfo(handle, info);
    info.chkPopulated(FileInfo::POP_END_OF_FILE);
    const uint64_t size = info.endOfFile;
    uint32_t chunk = copyChunk(codec()->getMaxWriteSize());
    uint64_t offset = 0;
    NetBuf data;
    while (offset < size) {
        if (size - offset < chunk)
            chunk = static_cast<uint32_t>(size - offset);
        data.reset();
        const uint64_t received = read(handle, data, offset, chunk);
        if (received == 0) {
            char text[160];
            std::snprintf(text, sizeof(text), "SMBClient::getRemoteFile: no data at offset %llu of %llu",
                          static_cast<unsigned long long>(offset), static_cast<unsigned long long>(size));
            throw SMBClientException(__FILE__, __LINE__, text, 5);
        }
        const char* bytes = reinterpret_cast<const char*>(data.start());
        const std::size_t count = static_cast<std::size_t>(received);
        bool written = true;
        if (!convert) {
            written = std::fwrite(bytes, 1, count, local) == count;
        } else {
            std::size_t run = 0;
            for (std::size_t i = 0; i <= count && written; ++i) {
                if (i == count || bytes[i] == '\r') {
                    const std::size_t length = i - run;
                    written = length == 0 || std::fwrite(bytes + run, 1, length, local) == length;
                    run = i + 1;
                }
            }
        }
        if (!written) {
            const int err = errno;
            closeFile(handle);
            throw IOException(__FILE__, __LINE__, "Error disk full", err);
        }
        offset += received;
    }
    if (std::fflush(local) != 0 || std::ferror(local)) {
        const int err = errno;
        closeFile(handle);
        throw IOException(__FILE__, __LINE__, "Error disk full", err);
    }
    closeFile(handle);
}

void SMBClient::putRemoteFile(FILE* local, const std::string& remoteName, bool convert)
{
    VEXO_LOG(detail::clientChannel(), Logger::DEBUG, "SMB putRemoteFile - remoteFile=%s fhSrc=%p convertCRLF=%d",
             remoteName.c_str(), static_cast<void*>(local), convert ? 1 : 0);
    std::vector<char> buffer(copyChunk(codec()->getMaxReadSize()));
    const std::shared_ptr<SmbFH> handle = openWith(*this, remoteName, kPutRemote);
    uint64_t offset = 0;
    NetBuf data;
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), local);
        if (got == 0)
            break;
        data.reset();
        uint64_t produced = got;
        if (!convert) {
            data.putData(buffer.data(), got);
        } else {
            for (std::size_t i = 0; i < got; ++i) {
                if (buffer[i] == '\n') {
                    data.putUint8('\r');
                    ++produced;
                }
                data.putUint8(static_cast<uint8_t>(buffer[i]));
            }
        }
        write(handle, offset, data);
        offset += produced;
    }
    if (std::ferror(local)) {
        char text[160];
        std::snprintf(text, sizeof(text), "SMBClient::putRemoteFile: local read error after %llu bytes",
                      static_cast<unsigned long long>(offset));
        throw IOException(__FILE__, __LINE__, text, errno);
    }
    closeFile(handle);
}

void SMBClient::queryDirectory(SMBSrchList& search, NetBuf& response)
{
    NetBuf request;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        request.reset();
        response.reset();
        const std::shared_ptr<SmbPacket> packet = codec();
        if (attempt == 2)
            search.dirHandle = openWith(*this, search.directory, kSearchDir);
        try {
            packet->queryDirectory(search, request, packet->getMaxTransactSize());
            doPktExchange(request, response, false);
        } catch (const SMBException& e) {
            const auto status = static_cast<uint32_t>(e.rc());
            if (e.rc() == NEEDS_HANDLE && attempt == 1)
                continue;
            if (status != STATUS_NO_MORE_FILES && status != STATUS_NO_SUCH_FILE)
                throw;
        }
        packet->processQueryDirectory(response, search);
        return;
    }
}

}  // namespace vexo
