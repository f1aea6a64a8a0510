// Smb2Packet: CREATE, CLOSE, READ, WRITE, IOCTL (pipe transceive),
// QUERY_DIRECTORY, QUERY_INFO and SET_INFO. Body offsets in the comments
// count from the SMB2 header; the buffer has the session header in front.
#include <cctype>
#include <cstdio>
#include <strings.h>

#include "runtime/error_util.h"
#include "runtime/log.h"
#include "smb/client/fileinfo.h"
#include "smb/client/smb2packet.h"
#include "smb/client/smbfh.h"
#include "smb/client/smbsearch.h"
#include "smb/client/smbtree.h"
#include "smb/client/utf16text.h"
#include "wire/netbuf.h"
#include "smb/client/smb_channels.h"
#include "smb/client/smb2_header.h"

namespace vexo {

namespace {

constexpr uint32_t kStatusAt = smb2::kHeaderAt + 8;
constexpr uint32_t kFileRenameInformation = 10;

void putFileId(NetBuf& msg, const SmbFH& handle)
{
    msg.putUint64(&handle.persistentId);
    msg.putUint64(&handle.volatileId);
}

// A buffer offset as the header offset a request field carries.
uint16_t smb2HeaderOffsetOf(uint32_t bufferOffset)
{
    return static_cast<uint16_t>(bufferOffset - smb2::kHeaderAt);
}

void splitHalves(uint64_t v, uint32_t (&halves)[2])
{
    halves[0] = static_cast<uint32_t>(v);
    halves[1] = static_cast<uint32_t>(v >> 32);
}

// The cursor at a header offset that a response gave; past the message is
// malformed.
void seekHeaderOffset(NetBuf& msg, uint64_t headerOffset)
{
    if (headerOffset + smb2::kHeaderAt > msg.size())
        throw SMBClientException(__FILE__, __LINE__, "SMB2 response offset past the end of the message", 5);
    msg.setCursor(static_cast<uint32_t>(headerOffset + smb2::kHeaderAt));
}

bool onIpcTree(const SmbFH& handle)
{
    return handle.tree && strcasecmp(handle.tree->params().service.c_str(), "IPC") == 0;
}

void writeCreate(Smb2Packet& codec, NetBuf& msg, const SmbFH& handle, const std::string& name)
{
    const std::string utf16 = utf8ToUtf16le(name);
    codec.writeHeader(msg, Smb2Packet::CREATE);
    msg.putUint16(57);  // StructureSize
    msg.putUint8(0);    // SecurityFlags
    msg.putUint8(0);    // RequestedOplockLevel: none
    msg.putUint32(handle.impersonation);
    msg.putFill(0, 8);  // SmbCreateFlags
    msg.putFill(0, 8);  // Reserved
    msg.putUint32(handle.desiredAccess);
    msg.putUint32(handle.fileAttrs);
    msg.putUint32(handle.shareAccess);
    msg.putUint32(handle.disposition);
    msg.putUint32(handle.createOptions);
    const uint32_t nameOffsetAt = msg.cursorOffset();
    msg.putUint16(0);
    msg.putUint16(static_cast<uint16_t>(utf16.size()));
    msg.putUint32(0);  // CreateContextsOffset
    msg.putUint32(0);  // CreateContextsLength
    msg.putUint16At(smb2HeaderOffsetOf(msg.cursorOffset()), nameOffsetAt);
    if (utf16.empty())
        msg.putUint8(0);
    else
        msg.putData(utf16.data(), utf16.size());
}

}  // namespace

std::string Smb2Packet::mapToSmb2PipeName(const SmbFH& handle)
{
    if (handle.filename.empty() || handle.filename[0] != '\\')
        return handle.filename;
    std::string name = handle.filename.substr(1);
    if (onIpcTree(handle))
        for (char& c : name)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
    VEXO_LOG(detail::smb2Channel(), Logger::DEBUG, "using path name '%s' for SMB2.", name.c_str());
    return name;
}

void Smb2Packet::create(NetBuf& msg, SmbFH& handle)
{
    writeCreate(*this, msg, handle, mapToSmb2PipeName(handle));
}

void Smb2Packet::processCreate(NetBuf& msg, SmbFH& handle)
{
    msg.setByteOrder(1);
    msg.setCursor(smb2::kBodyAt);
    msg.getUint16();  // StructureSize
    handle.oplockLevel = msg.getUint8();
    msg.getUint8();  // Flags
    handle.createAction = msg.getUint32();
    splitHalves(msg.getUint64(), handle.creationTime);
    splitHalves(msg.getUint64(), handle.lastAccessTime);
    splitHalves(msg.getUint64(), handle.lastWriteTime);
    splitHalves(msg.getUint64(), handle.changeTime);
    splitHalves(msg.getUint64(), handle.allocationSize);
    splitHalves(msg.getUint64(), handle.endOfFile);
    handle.fileAttributes = msg.getUint32();
    msg.getUint32();  // Reserved2
    const uint64_t persistentId = msg.getUint64();
    const uint64_t volatileId = msg.getUint64();
    handle.persistentId = persistentId;
    handle.volatileId = volatileId;
    handle.handleKind = SmbFH::KIND_SMB2;
    const uint32_t contextsOffset = msg.getUint32();
    const uint32_t contextsLength = msg.getUint32();
    if (contextsOffset != 0) {
        VEXO_LOG(detail::smb2Channel(), Logger::INFO, "No support of SMB2 Create Context, skip all");
        seekHeaderOffset(msg, contextsOffset);
        msg.getDataPointer(contextsLength);
    }
}

void Smb2Packet::close(NetBuf& msg, const SmbFH& handle)
{
    writeHeader(msg, CLOSE);
    msg.putUint16(24);  // StructureSize
    msg.putUint16(0);   // Flags: no attributes asked for
    msg.putUint32(0);   // Reserved
    putFileId(msg, handle);
}

void Smb2Packet::openPrintFile(NetBuf& msg, SmbFH& handle)
{
    writeCreate(*this, msg, handle, std::string());
}

void Smb2Packet::processOpenPrintFile(NetBuf& msg, SmbFH& handle)
{
    processCreate(msg, handle);
}

void Smb2Packet::closePrintFile(NetBuf& msg, const SmbFH& handle)
{
    close(msg, handle);
}

void Smb2Packet::write(NetBuf& msg, const SmbFH& handle, const uint8_t* data, uint32_t length, uint64_t offset)
{
    writeHeader(msg, WRITE);
    msg.putUint16(49);  // StructureSize
    const uint32_t dataOffsetAt = msg.cursorOffset();
    msg.putUint16(0);
    msg.putUint32(length);
    msg.putUint64(&offset);
    putFileId(msg, handle);
    msg.putUint32(0);       // Channel
    msg.putUint32(length);  // RemainingBytes
    msg.putUint16(0);       // WriteChannelInfoOffset
    msg.putUint16(0);       // WriteChannelInfoLength
    msg.putUint32(0);       // Flags
    msg.putUint16At(smb2HeaderOffsetOf(msg.cursorOffset()), dataOffsetAt);
    if (length != 0)
        msg.putData(data, length);
}

void Smb2Packet::processWrite(NetBuf& msg, uint32_t& count)
{
    msg.setByteOrder(1);
    msg.setCursor(smb2::kBodyAt);
    msg.getUint16();  // StructureSize
    msg.getUint16();  // Reserved
    count = msg.getUint32();
    msg.getUint32();  // Remaining
    msg.getUint32();  // WriteChannelInfoOffset and Length
}

void Smb2Packet::read(NetBuf& msg, const SmbFH& handle, uint64_t offset, uint32_t length)
{
    writeHeader(msg, READ);
    msg.putUint16(49);  // StructureSize
    msg.putUint8(0);    // Padding
    msg.putUint8(0);    // Flags
    msg.putUint32(length);
    msg.putUint64(&offset);
    putFileId(msg, handle);
    msg.putUint32(0);  // MinimumCount
    msg.putUint32(0);  // Channel
    msg.putUint32(0);  // RemainingBytes
    msg.putUint16(0);  // ReadChannelInfoOffset
    msg.putUint16(0);  // ReadChannelInfoLength
    msg.putUint8(0);   // Buffer
}

void Smb2Packet::processRead(NetBuf& msg, NetBuf& data, uint32_t& length)
{
    msg.setByteOrder(1);
    msg.setCursor(smb2::kBodyAt);
    msg.getUint16();  // StructureSize
    const uint8_t dataOffset = msg.getUint8();
    msg.getUint8();  // Reserved
    const uint32_t dataLength = msg.getUint32();
    msg.getUint32();  // DataRemaining
    msg.getUint32();  // Reserved2
    if (dataLength != 0) {
        // A server may pad before the data: it starts where DataOffset says.
        seekHeaderOffset(msg, dataOffset);
        data.putData(msg.getDataPointer(dataLength), dataLength);
    }
    length = dataLength;
}

void Smb2Packet::queryFileInfo(NetBuf& msg, const SmbFH& handle, FileInfo& info, uint32_t maxOutput)
{
    const int32_t type = info.getInfoType();
    writeHeader(msg, QUERY_INFO);
    msg.putUint16(41);  // StructureSize
    msg.putUint8(static_cast<uint8_t>(type));
    msg.putUint8(type == FileInfo::FILE_INFO ? static_cast<uint8_t>(info.infoLevel) : 0);
    msg.putUint32(std::min(maxOutput, MAX_QUERY_OUTPUT));
    const uint32_t inputOffsetAt = msg.cursorOffset();
    msg.putUint16(0);
    msg.putUint16(0);  // Reserved
    msg.putUint32(0);  // InputBufferLength
    msg.putUint32(0);  // AdditionalInformation
    msg.putUint32(0);  // Flags
    putFileId(msg, handle);
    msg.putUint16At(smb2HeaderOffsetOf(msg.cursorOffset()), inputOffsetAt);
}

void Smb2Packet::processQueryFileInfo(NetBuf& msg, uint32_t& dataOffset, uint32_t& dataCount)
{
    msg.setByteOrder(1);
    msg.setCursor(smb2::kBodyAt);
    msg.getUint16();  // StructureSize
    const uint16_t outputOffset = msg.getUint16();
    dataCount = msg.getUint32();
    if (dataCount != 0)
        seekHeaderOffset(msg, outputOffset);
    dataOffset = msg.cursorOffset();
}

void Smb2Packet::queryPathInfo(NetBuf&, const std::string&, FileInfo&)
{
    throw SMBException(__FILE__, __LINE__,
                       "Does not support query path info directly,you need to get a file handle ", 14);
}

void Smb2Packet::processQueryPathInfo(NetBuf& msg, uint32_t& dataOffset, uint32_t& dataCount)
{
    processQueryFileInfo(msg, dataOffset, dataCount);
}

void Smb2Packet::setFileInfo(NetBuf& msg, const SmbFH& handle, FileInfo& info)
{
    const int32_t type = info.getInfoType();
    const bool rename = type == FileInfo::FILE_INFO && info.infoLevel == static_cast<int32_t>(kFileRenameInformation);
    uint32_t bufferLength = static_cast<uint16_t>(info.marshalSize());
    if (rename)
        bufferLength += 20;
    writeHeader(msg, SET_INFO);
    msg.putUint16(33);  // StructureSize
    msg.putUint8(static_cast<uint8_t>(type));
    msg.putUint8(type == FileInfo::FILE_INFO ? static_cast<uint8_t>(info.infoLevel) : 0);
    msg.putUint32(bufferLength);
    const uint32_t bufferOffsetAt = msg.cursorOffset();
    msg.putUint16(0);
    msg.putUint16(0);  // Reserved
    msg.putUint32(0);  // AdditionalInformation
    putFileId(msg, handle);
    msg.putUint16At(smb2HeaderOffsetOf(msg.cursorOffset()), bufferOffsetAt);
    if (!rename) {
        info.marshal(msg);
        return;
    }
    // FILE_RENAME_INFORMATION_TYPE_2.
    msg.putUint8(info.replaceIfExists);
    msg.putFill(0, 7);
    msg.putFill(0, 8);  // RootDirectory
    info.chkPopulated(FileInfo::POP_NAME);
    const std::string name = utf8ToUtf16le(info.name);
    msg.putUint32(static_cast<uint32_t>(name.size()));
    msg.putData(name.data(), name.size());
    msg.putFill(0, 4);
}

uint32_t Smb2Packet::processSetInfo(NetBuf& msg)
{
    msg.setByteOrder(1);
    msg.setCursor(smb2::kBodyAt);
    return msg.getUint16();  // StructureSize
}

void Smb2Packet::setPathInfo(NetBuf&, const std::string&, FileInfo&)
{
    throw SMBException(__FILE__, __LINE__,
                       "Does not support set path info directly,you need to get a file handle", 14);
}

void Smb2Packet::queryDirectory(SMBSrchList& search, NetBuf& msg, uint32_t maxOutput)
{
    if (!search.dirHandle)
        throw SMBException(__FILE__, __LINE__, "you need to get a file handle for directory to query.", 14);
    writeHeader(msg, QUERY_DIRECTORY);
    msg.putUint16(33);  // StructureSize
    msg.putUint8(static_cast<uint8_t>(search.infoClass & 0xFF));
    msg.putUint8(0);   // Flags: continue the enumeration
    msg.putUint32(0);  // FileIndex
    putFileId(msg, *search.dirHandle);
    const uint32_t nameOffsetAt = msg.cursorOffset();
    msg.putUint16(0);
    msg.putUint16(static_cast<uint16_t>(search.patternUtf16.size()));
    msg.putUint32(std::min(maxOutput, MAX_QUERY_OUTPUT));
    msg.putUint16At(smb2HeaderOffsetOf(msg.cursorOffset()), nameOffsetAt);
    msg.putData(search.patternUtf16.data(), search.patternUtf16.size());
}

void Smb2Packet::processQueryDirectory(NetBuf& msg, SMBSrchList& search)
{
    msg.setByteOrder(1);
    const uint32_t status = msg.getUint32At(kStatusAt);
    if (status == STATUS_NO_MORE_FILES) {
        search.endOfSearch = true;
        search.dataLength = 0;
        return;
    }
    if (status == STATUS_NO_SUCH_FILE) {
        search.dataLength = 0;
        return;
    }
    msg.setCursor(smb2::kBodyAt);
    msg.getUint16();  // StructureSize
    const uint16_t outputOffset = msg.getUint16();
    const uint32_t length = msg.getUint32();
    if (length != 0)
        seekHeaderOffset(msg, outputOffset);
    search.dataOffset = msg.cursorOffset();
    // The entries are read from here: never past the message.
    msg.chkEOB(NetBuf::READ, length);
    search.dataLength = length;
}

void Smb2Packet::writeIoctl(NetBuf& msg, uint32_t ctlCode, uint64_t persistentId, uint64_t volatileId,
                            uint32_t inputCount, uint32_t maxOutput)
{
    writeHeader(msg, IOCTL);
    msg.putUint16(57);  // StructureSize
    msg.putUint16(0);   // Reserved
    msg.putUint32(ctlCode);
    msg.putUint64(&persistentId);
    msg.putUint64(&volatileId);
    const uint32_t inputOffsetAt = msg.cursorOffset();
    msg.putUint32(0);
    msg.putUint32(inputCount);
    msg.putUint32(0);  // MaxInputResponse
    msg.putUint32(0);  // OutputOffset
    msg.putUint32(0);  // OutputCount
    msg.putUint32(maxOutput);
    msg.putUint32(1);  // Flags: SMB2_0_IOCTL_IS_FSCTL
    msg.putUint32(0);  // Reserved2
    msg.putUint32At(smb2HeaderOffsetOf(msg.cursorOffset()), inputOffsetAt);
}

uint32_t Smb2Packet::readIoctl(NetBuf& msg, uint32_t& ctlCode)
{
    msg.setByteOrder(1);
    msg.getUint16();  // StructureSize
    msg.getUint16();  // Reserved
    ctlCode = msg.getUint32();
    msg.getDataPointer(16);  // FileId
    msg.getUint32();         // InputOffset
    msg.getUint32();         // InputCount
    const uint32_t outputOffset = msg.getUint32();
    const uint32_t outputCount = msg.getUint32();
    msg.getUint32();  // Flags
    msg.getUint32();  // Reserved2
    seekHeaderOffset(msg, outputOffset);
    if (msg.remaining() != outputCount)
        throw SMBException(__FILE__, __LINE__, "Data length is not correct", 3);
    return outputCount;
}

void Smb2Packet::transactPipe(NetBuf& msg, const SmbFH& handle, NetBuf& request, uint32_t maxResponse)
{
    // InputCount: this buffer's own data.
    writeIoctl(msg, FSCTL_PIPE_TRANSCEIVE, handle.persistentId, handle.volatileId,
               static_cast<uint32_t>(request.size()), maxResponse);
    // The input travels as the request's continuation, never copied.
    msg.link(&request);
}

uint32_t Smb2Packet::processTransactPipe(NetBuf& msg)
{
    uint32_t ctlCode = 0;
    const uint32_t outputCount = readIoctl(msg, ctlCode);
    if (ctlCode != FSCTL_PIPE_TRANSCEIVE) {
        char text[160];
        std::snprintf(text, sizeof(text),
                      "Unsupported Control code (%x) received for SMB2 IOCTL, currently only PIPE_TRANSCEIVED is "
                      "supported",
                      ctlCode);
        throw SMBException(__FILE__, __LINE__, text, 15);
    }
    return outputCount;
}

}  // namespace vexo
