// Smb1Packet: NT_CREATE_ANDX, CLOSE, the print-file requests, READ_ANDX,
// WRITE_ANDX, RENAME, the named-pipe TRANSACTION, the TRANS2 information
// and search requests and the NT_TRANSACT security descriptors. Offsets a
// request carries count from the SMB header (buffer position minus 4).
#include <algorithm>
#include <cstdio>
#include <map>

#include "runtime/error_util.h"
#include "runtime/log.h"
#include "smb/client/fileinfo.h"
#include "smb/client/smb1packet.h"
#include "smb/client/smbfh.h"
#include "smb/client/smbsearch.h"
#include "smb/client/utf16text.h"
#include "wire/netbuf.h"
#include "wire/secdesc.h"
#include "smb/client/smb_channels.h"
#include "smb/client/smb1_header.h"

namespace vexo {

namespace {

constexpr uint32_t kHeaderAt = 4;
constexpr uint32_t STATUS_NO_SUCH_FILE = 0xC000000F;
constexpr uint16_t TRANS2_FIND_FIRST2 = 1;
constexpr uint16_t TRANS2_FIND_NEXT2 = 2;
constexpr uint16_t TRANS2_QUERY_PATH_INFORMATION = 5;
constexpr uint16_t TRANS2_SET_PATH_INFORMATION = 6;
constexpr uint16_t TRANS2_QUERY_FILE_INFORMATION = 7;
constexpr uint16_t TRANS2_SET_FILE_INFORMATION = 8;
constexpr uint16_t TRANSACT_NMPIPE = 0x26;
constexpr uint16_t NT_TRANSACT_SET_SECURITY_DESC = 3;
constexpr uint16_t NT_TRANSACT_QUERY_SECURITY_DESC = 6;
// Where TRANS2 parameters start (from the SMB header).
constexpr uint16_t kTrans2ParamsAt = 68;
constexpr uint32_t kNtTransParamsAt = 76;
constexpr int32_t kFileRenameInformation = 10;

uint16_t smb1HeaderOffsetOf(uint32_t bufferOffset)
{
    return static_cast<uint16_t>(bufferOffset - kHeaderAt);
}

void putAndXHead(NetBuf& msg, uint8_t wordCount)
{
    msg.putUint8(wordCount);
    msg.putUint8(smb1::kNoAndX);
    msg.putUint8(0);   // AndXReserved
    msg.putUint16(0);  // AndXOffset
}

// The buffer padded with zeros to a multiple of `unit` from its start.
void padTo(NetBuf& msg, uint32_t unit)
{
    while (msg.cursorOffset() % unit != 0)
        msg.putUint8(0);
}

// The cursor to the next multiple of `unit`; at the message's end when the
// padding is not there (an answer with nothing after its parameters).
void alignCursor(NetBuf& msg, uint32_t unit)
{
    const uint64_t at = msg.cursorOffset();
    const uint64_t aligned = (at + unit - 1) / unit * unit;
    msg.setCursor(static_cast<uint32_t>(std::min<uint64_t>(aligned, std::max<uint64_t>(at, msg.size()))));
}

uint16_t levelOf(FileInfo& info)
{
    return info.getInfoType() == FileInfo::FILE_INFO ? Smb1Packet::smb1InfoLevel(info.infoLevel) : 0;
}

struct Trans2Words {
    uint16_t totalParams;
    uint16_t totalData;
    uint16_t maxParams;
    uint16_t maxData;
    uint16_t paramCount;
    uint16_t paramOffset;
    uint16_t dataCount;
    uint16_t dataOffset;
    uint16_t subcommand;
};

// The request up to its parameters: header, fifteen words, ByteCount (the
// bytes that follow and the pad) and the pad to 4.
void trans2Request(Smb1Packet& codec, NetBuf& msg, uint32_t byteCount, const Trans2Words& w)
{
    msg.reset();
    codec.writeHeader(msg, Smb1Packet::SMB_COM_TRANSACTION2);
    msg.putUint8(15);
    msg.putUint16(w.totalParams);
    msg.putUint16(w.totalData);
    msg.putUint16(w.maxParams);
    msg.putUint16(w.maxData);
    msg.putUint16(0);  // MaxSetupCount, Reserved1
    msg.putUint16(0);  // Flags
    msg.putUint32(0);  // Timeout
    msg.putUint16(0);  // Reserved2
    msg.putUint16(w.paramCount);
    msg.putUint16(w.paramOffset);
    msg.putUint16(w.dataCount);
    msg.putUint16(w.dataOffset);
    msg.putUint16(1);  // SetupCount 1, Reserved3 0
    msg.putUint16(w.subcommand);
    msg.putUint16(static_cast<uint16_t>(byteCount + 3));
    padTo(msg, 4);
}

// TRANS2 response up to its parameters.
void recvTrans2Common(NetBuf& msg, uint16_t& dataOffset, uint16_t& dataCount)
{
    msg.setByteOrder(1);
    msg.setCursor(smb1::kWordCountAt);
    const uint8_t wordCount = msg.getUint8();
    if (wordCount != 10) {
        char text[96];
        std::snprintf(text, sizeof(text), "SMBClient::recvTrans2Common - bad word count (%d).", wordCount);
        throw SMBClientException(__FILE__, __LINE__, text, 5);
    }
    msg.getUint16();  // TotalParameterCount
    msg.getUint16();  // TotalDataCount
    msg.getUint16();  // Reserved
    msg.getUint16();  // ParameterCount
    msg.getUint16();  // ParameterOffset
    msg.getUint16();  // ParameterDisplacement
    dataCount = msg.getUint16();
    dataOffset = msg.getUint16();
    msg.getUint16();  // DataDisplacement
    msg.getUint16();  // SetupCount, Reserved
    msg.getUint16();  // ByteCount
    alignCursor(msg, 4);
}

void ntTransactRequest(Smb1Packet& codec, NetBuf& msg, uint8_t setupCount, uint32_t totalParams, uint32_t maxParams,
                       uint32_t totalData, uint32_t maxData, uint16_t function)
{
    msg.reset();
    codec.writeHeader(msg, Smb1Packet::SMB_COM_NT_TRANSACT);
    msg.putUint8(static_cast<uint8_t>(setupCount + 19));
    msg.putUint8(setupCount);  // MaxSetupCount
    msg.putUint16(0);          // Reserved1
    msg.putUint32(totalParams);
    msg.putUint32(totalData);
    msg.putUint32(maxParams);
    msg.putUint32(maxData);
    msg.putUint32(totalParams);  // ParameterCount
    msg.putUint32(totalParams != 0 ? kNtTransParamsAt : 0);
    msg.putUint32(totalData);  // DataCount
    msg.putUint32(totalData != 0 ? totalParams + kNtTransParamsAt : 0);
    msg.putUint8(setupCount);
    msg.putUint16(function);
}

// NT_TRANSACT response up to its parameters; the data's offset (from the
// SMB header) and count.
void recvNTTransCommon(NetBuf& msg, uint32_t& dataOffset, uint32_t& dataCount)
{
    msg.setByteOrder(1);
    msg.setCursor(smb1::kWordCountAt);
    const uint8_t wordCount = msg.getUint8();
    msg.getDataPointer(3);  // Reserved
    uint32_t words[8];
    for (uint32_t& word : words)
        word = msg.getUint32();
    dataCount = words[5];
    dataOffset = words[6];
    const uint8_t setupCount = msg.getUint8();
    if (wordCount != setupCount + 18) {
        char text[96];
        std::snprintf(text, sizeof(text), "SMBClient::recvNTTransCommon - bad word count (%d).", wordCount);
        throw SMBClientException(__FILE__, __LINE__, text, 5);
    }
    msg.getUint16();  // ByteCount
    alignCursor(msg, 4);
}

// A name in UTF-16LE with its 0 unit.
void putName(NetBuf& msg, const std::string& utf16)
{
    msg.putData(utf16.data(), utf16.size());
    msg.putUint16(0);
}

void readCreateResponse(NetBuf& msg, SmbFH& handle)
{
    msg.setByteOrder(1);
    msg.setCursor(smb1::kWordCountAt);
    msg.getUint8();   // WordCount
    msg.getUint8();   // AndXCommand
    msg.getUint8();   // AndXReserved
    msg.getUint16();  // AndXOffset
    handle.oplockLevel = msg.getUint8();
    const uint16_t fid = msg.getUint16();
    handle.createAction = msg.getUint32();
    for (uint32_t* halves : {handle.creationTime, handle.lastAccessTime, handle.lastWriteTime, handle.changeTime}) {
        halves[0] = msg.getUint32();
        halves[1] = msg.getUint32();
    }
    handle.fileAttributes = msg.getUint32();
    for (uint32_t* halves : {handle.allocationSize, handle.endOfFile}) {
        halves[0] = msg.getUint32();
        halves[1] = msg.getUint32();
    }
    handle.resourceType = msg.getUint16();
    handle.nmPipeStatus = msg.getUint16();
    handle.directory = msg.getUint8();
    handle.byteCount = msg.getUint16();
    handle.fid = fid;
    handle.handleKind = SmbFH::KIND_SMB1;
}

}  // namespace

uint16_t Smb1Packet::smb1InfoLevel(int32_t infoClass)
{
    static const std::map<int32_t, uint16_t> levels = {
        {1, 0x101},  {2, 0x102},  {3, 0x104},  {4, 0x101},  {5, 0x102},      {6, 0x3EE},
        {7, 0x103},  {12, 0x104}, {13, 0x102}, {18, 0x107}, {21, 0x108},     {22, 0x109},
        {28, 0x10B}, {0x200, 0x200}, {0x201, 0x201}, {0x202, 0x202}, {0x203, 0x203},
    };
    const auto found = levels.find(infoClass);
    return found != levels.end() ? found->second : static_cast<uint16_t>(infoClass);
}

void Smb1Packet::create(NetBuf& msg, SmbFH& handle)
{
    const std::string name = utf8ToUtf16le(handle.filename);
    writeHeader(msg, SMB_COM_NT_CREATE_ANDX);
    putAndXHead(msg, 24);
    msg.putUint8(0);  // Reserved
    msg.putUint16(static_cast<uint16_t>(name.size()));
    msg.putUint32(handle.createFlags);
    msg.putUint32(handle.rootFID);
    msg.putUint32(handle.desiredAccess);
    msg.putFill(0, 8);  // AllocationSize
    msg.putUint32(handle.fileAttrs);
    msg.putUint32(handle.shareAccess);
    msg.putUint32(handle.disposition);
    msg.putUint32(handle.createOptions);
    msg.putUint32(handle.impersonation);
    msg.putUint8(0);  // SecurityFlags
    msg.putUint16(static_cast<uint16_t>(name.size() + 3));
    msg.putUint8(0);  // pad
    putName(msg, name);
}

void Smb1Packet::processCreate(NetBuf& msg, SmbFH& handle)
{
    readCreateResponse(msg, handle);
}

void Smb1Packet::close(NetBuf& msg, const SmbFH& handle)
{
    writeHeader(msg, SMB_COM_CLOSE);
    msg.putUint8(3);
    msg.putUint16(handle.fid);
    msg.putUint32(0xFFFFFFFF);  // LastTimeModified: leave it
    msg.putUint16(0);
}

void Smb1Packet::openPrintFile(NetBuf& msg, SmbFH& handle)
{
    const std::string name = utf8ToUtf16le(handle.filename);
    writeHeader(msg, SMB_COM_OPEN_PRINT_FILE);
    msg.putUint8(2);
    msg.putUint16(0);  // SetupLength
    msg.putUint16(1);  // Mode
    msg.putUint16(static_cast<uint16_t>(name.size() + 3));
    msg.putUint8(0x04);  // BufferFormat
    putName(msg, name);
}

void Smb1Packet::processOpenPrintFile(NetBuf& msg, SmbFH& handle)
{
    msg.setByteOrder(1);
    msg.setCursor(smb1::kWordCountAt);
    msg.getUint8();  // WordCount
    handle.fid = msg.getUint16();
    handle.handleKind = SmbFH::KIND_SMB1;
}

void Smb1Packet::closePrintFile(NetBuf& msg, const SmbFH& handle)
{
    writeHeader(msg, SMB_COM_CLOSE_PRINT_FILE);
    msg.putUint8(1);
    msg.putUint16(handle.fid);
    msg.putUint16(0);
}

void Smb1Packet::read(NetBuf& msg, const SmbFH& handle, uint64_t offset, uint32_t length)
{
    writeHeader(msg, SMB_COM_READ_ANDX);
    putAndXHead(msg, 12);
    msg.putUint16(handle.fid);
    msg.putUint32(static_cast<uint32_t>(offset));
    msg.putUint16(static_cast<uint16_t>(length));  // MaxCountOfBytesToReturn
    msg.putUint16(static_cast<uint16_t>(length));  // MinCountOfBytesToReturn
    msg.putUint32(0);                              // Timeout
    msg.putUint16(static_cast<uint16_t>(length));  // Remaining
    msg.putUint32(static_cast<uint32_t>(offset >> 32));
    msg.putUint16(0);
}

void Smb1Packet::processRead(NetBuf& msg, NetBuf& data, uint32_t& length)
{
    msg.setByteOrder(1);
    msg.setCursor(smb1::kWordCountAt);
    msg.getUint8();   // WordCount
    msg.getUint8();   // AndXCommand
    msg.getUint8();   // AndXReserved
    msg.getUint16();  // AndXOffset
    msg.getUint16();  // Available
    msg.getUint16();  // DataCompactionMode
    msg.getUint16();  // Reserved
    const uint16_t dataLength = msg.getUint16();
    const uint16_t dataOffset = msg.getUint16();
    msg.getDataPointer(10);  // Reserved
    msg.getUint16();         // ByteCount
    if (dataLength != 0) {
        // Whatever pads the data, it starts where DataOffset says (from
        // the SMB header).
        msg.setCursor(kHeaderAt + dataOffset);
        data.putData(msg.getDataPointer(dataLength), dataLength);
    }
    length = dataLength;
}

void Smb1Packet::write(NetBuf& msg, const SmbFH& handle, const uint8_t* data, uint32_t length, uint64_t offset)
{
    writeHeader(msg, SMB_COM_WRITE_ANDX);
    putAndXHead(msg, 14);
    msg.putUint16(handle.fid);
    msg.putUint32(static_cast<uint32_t>(offset));
    msg.putUint32(0);  // Timeout
    msg.putUint16(8);  // WriteMode: message start
    msg.putUint16(static_cast<uint16_t>(length));  // Remaining
    msg.putUint16(0);                              // DataLengthHigh
    msg.putUint16(static_cast<uint16_t>(length));  // DataLength
    msg.putUint16(64);                             // DataOffset
    msg.putUint32(static_cast<uint32_t>(offset >> 32));
    msg.putUint16(static_cast<uint16_t>(length + 1));
    msg.putUint8(0);  // pad
    if (length != 0)
        msg.putData(data, length);
}

void Smb1Packet::processWrite(NetBuf& msg, uint32_t& count)
{
    msg.setByteOrder(1);
    msg.setCursor(smb1::kWordCountAt);
    msg.getUint8();   // WordCount
    msg.getUint8();   // AndXCommand
    msg.getUint8();   // AndXReserved
    msg.getUint16();  // AndXOffset
    count = msg.getUint16();
    msg.getUint16();  // Available
    msg.getUint32();  // Reserved
    msg.getUint16();  // ByteCount
}

void Smb1Packet::queryFileInfo(NetBuf& msg, const SmbFH& handle, FileInfo& info, uint32_t)
{
    trans2Request(*this, msg, 4, {4, 0, 2, 512, 4, kTrans2ParamsAt, 0, 0, TRANS2_QUERY_FILE_INFORMATION});
    msg.putUint16(handle.fid);
    msg.putUint16(levelOf(info));
}

void Smb1Packet::processQueryFileInfo(NetBuf& msg, uint32_t& dataOffset, uint32_t& dataCount)
{
    uint16_t offset = 0;
    uint16_t count = 0;
    recvTrans2Common(msg, offset, count);
    msg.getUint16();
    msg.getUint16();
    dataOffset = offset + kHeaderAt;
    dataCount = count;
}

void Smb1Packet::queryPathInfo(NetBuf& msg, const std::string& path, FileInfo& info)
{
    const std::string name = utf8ToUtf16le(path);
    const auto params = static_cast<uint16_t>(name.size() + 8);
    trans2Request(*this, msg, params, {params, 0, 2, 512, params, kTrans2ParamsAt, 0, 0, TRANS2_QUERY_PATH_INFORMATION});
    msg.putUint16(levelOf(info));
    msg.putUint32(0);
    putName(msg, name);
}

void Smb1Packet::processQueryPathInfo(NetBuf& msg, uint32_t& dataOffset, uint32_t& dataCount)
{
    processQueryFileInfo(msg, dataOffset, dataCount);
}

namespace {

// The data of a set-information request: the rename class written here,
// every other one by the information object.
void putSetData(NetBuf& msg, FileInfo& info)
{
    if (info.getInfoType() != FileInfo::FILE_INFO || info.infoLevel != kFileRenameInformation) {
        info.marshal(msg);
        return;
    }
    info.chkPopulated(FileInfo::POP_NAME);
    const std::string name = utf8ToUtf16le(info.name);
    msg.putUint8(info.replaceIfExists);
    msg.putUint8(0);
    msg.putUint16(0);
    msg.putUint32(static_cast<uint32_t>(name.size()));
    msg.putData(name.data(), name.size());
    padTo(msg, 4);
}

uint16_t setDataCount(FileInfo& info)
{
    uint32_t size = info.marshalSize();
    if (info.getInfoType() == FileInfo::FILE_INFO && info.infoLevel == kFileRenameInformation)
        size += 12;
    return static_cast<uint16_t>(size);
}

}  // namespace

void Smb1Packet::setFileInfo(NetBuf& msg, const SmbFH& handle, FileInfo& info)
{
    const uint16_t data = setDataCount(info);
    trans2Request(*this, msg, 8 + data, {6, data, 2, 0, 6, kTrans2ParamsAt, data, 76, TRANS2_SET_FILE_INFORMATION});
    msg.putUint16(handle.fid);
    msg.putUint16(levelOf(info));
    msg.putUint16(0);
    padTo(msg, 4);
    putSetData(msg, info);
}

uint32_t Smb1Packet::processSetInfo(NetBuf& msg)
{
    uint16_t offset = 0;
    uint16_t count = 0;
    recvTrans2Common(msg, offset, count);
    // A server answers a set with one 16-bit parameter (the EA error
    // offset) or none: read what is there, never past the message.
    const uint64_t rest = msg.remaining();
    if (rest >= 4)
        return msg.getUint32();
    return rest >= 2 ? msg.getUint16() : 0;
}

void Smb1Packet::setPathInfo(NetBuf& msg, const std::string& path, FileInfo& info)
{
    const std::string name = utf8ToUtf16le(path);
    const auto params = static_cast<uint16_t>(name.size() + 8);
    const uint16_t data = setDataCount(info);
    trans2Request(*this, msg, params + data,
                  {params, data, 2, 0, params, kTrans2ParamsAt, data, static_cast<uint16_t>(name.size() + 76),
                   TRANS2_SET_PATH_INFORMATION});
    msg.putUint16(levelOf(info));
    msg.putUint32(0);
    putName(msg, name);
    putSetData(msg, info);
}

void Smb1Packet::queryDirectory(SMBSrchList& search, NetBuf& msg, uint32_t)
{
    const uint16_t level = smb1InfoLevel(static_cast<int32_t>(search.infoClass));
    if (search.firstQuery) {
        VEXO_LOG(detail::packetChannel(), Logger::DEBUG, "Creating trans2FindFirst2 request for SMB1");
        const std::string name = utf8ToUtf16le("\\" + search.pattern);
        const auto params = static_cast<uint16_t>(name.size() + 14);
        trans2Request(*this, msg, params, {params, 0, 10, 0x4000, params, kTrans2ParamsAt, 0, 0, TRANS2_FIND_FIRST2});
        msg.putUint16(search.searchAttributes);
        msg.putUint16(search.searchCount);
        msg.putUint16(search.searchFlags);
        msg.putUint16(level);
        msg.putUint32(0);  // SearchStorageType
        putName(msg, name);
        return;
    }
    const std::string name = utf8ToUtf16le(search.resumeName);
    const auto params = static_cast<uint16_t>(name.size() + 14);
    trans2Request(*this, msg, params, {params, 0, 8, 0x4000, params, kTrans2ParamsAt, 0, 0, TRANS2_FIND_NEXT2});
    msg.putUint16(search.searchId);
    msg.putUint16(search.searchCount);
    msg.putUint16(level);
    msg.putUint32(search.resumeKey);
    msg.putUint16(search.searchFlags);
    putName(msg, name);
}

void Smb1Packet::processQueryDirectory(NetBuf& msg, SMBSrchList& search)
{
    msg.setByteOrder(1);
    if (msg.getUint32At(smb1::kStatusAt) == STATUS_NO_SUCH_FILE) {
        search.entryCount = 0;
        return;
    }
    uint16_t offset = 0;
    uint16_t count = 0;
    recvTrans2Common(msg, offset, count);
    if (search.firstQuery) {
        search.searchId = msg.getUint16();
        search.firstQuery = false;
    }
    search.entryCount = msg.getUint16();
    search.endOfSearch = msg.getUint16() != 0;
    search.eaErrorOffset = msg.getUint16();
    search.lastNameOffset = msg.getUint16();
    alignCursor(msg, 4);
    search.dataOffset = msg.cursorOffset();
}

void Smb1Packet::transactPipe(NetBuf& msg, const SmbFH& handle, NetBuf& request, uint32_t maxResponse)
{
    const auto dataLength = static_cast<uint16_t>(request.size());
    writeHeader(msg, SMB_COM_TRANSACTION);
    msg.putUint8(16);
    msg.putUint16(0);  // TotalParameterCount
    msg.putUint16(dataLength);
    msg.putUint16(0);  // MaxParameterCount
    msg.putUint16(static_cast<uint16_t>(maxResponse));
    msg.putUint16(0);  // MaxSetupCount, Reserved1
    msg.putUint16(0);  // Flags
    msg.putUint32(0);  // Timeout
    msg.putUint16(0);  // Reserved2
    msg.putUint16(0);  // ParameterCount
    const uint32_t paramOffsetAt = msg.cursorOffset();
    msg.putUint16(0);
    msg.putUint16(dataLength);
    const uint32_t dataOffsetAt = msg.cursorOffset();
    msg.putUint16(0);
    msg.putUint16(2);  // SetupCount 2, Reserved3 0
    msg.putUint16(TRANSACT_NMPIPE);
    msg.putUint16(handle.fid);
    msg.putUint16(static_cast<uint16_t>(dataLength + 2 * 6 + 3));
    msg.putUint8(0);  // pad
    putName(msg, utf8ToUtf16le("\\PIPE\\"));
    const uint16_t dataAt = smb1HeaderOffsetOf(msg.cursorOffset());
    msg.putUint16At(dataAt, paramOffsetAt);
    msg.putUint16At(dataAt, dataOffsetAt);
    // The data travels as the request's continuation, never copied.
    msg.link(&request);
}

uint32_t Smb1Packet::processTransactPipe(NetBuf& msg)
{
    msg.setByteOrder(1);
    msg.setCursor(smb1::kWordCountAt);
    msg.getUint8();  // WordCount
    uint16_t words[9];
    for (uint16_t& word : words)
        word = msg.getUint16();
    msg.getUint8();   // SetupCount
    msg.getUint8();   // Reserved
    msg.getUint16();  // ByteCount
    msg.getUint8();   // pad
    return words[6];  // DataCount
}

bool Smb1Packet::hasRenameCmd()
{
    return true;
}

void Smb1Packet::rename(NetBuf& msg, const std::string& oldName, const std::string& newName,
                        uint16_t searchAttributes)
{
    const std::string from = utf8ToUtf16le(oldName);
    const std::string to = utf8ToUtf16le(newName);
    msg.reset();
    writeHeader(msg, SMB_COM_RENAME);
    msg.putUint8(1);
    msg.putUint16(searchAttributes);
    msg.putUint16(static_cast<uint16_t>(from.size() + to.size() + 7));
    msg.putUint8(0x04);
    putName(msg, from);
    msg.putUint8(0x04);
    padTo(msg, 2);
    putName(msg, to);
}

void Smb1Packet::queryNtSecurityDesc(NetBuf& msg, uint16_t fid, uint32_t securityInformation, uint32_t maxDescriptor)
{
    ntTransactRequest(*this, msg, 0, 8, 4, 0, maxDescriptor, NT_TRANSACT_QUERY_SECURITY_DESC);
    msg.putUint16(11);
    padTo(msg, 4);
    msg.putUint16(fid);
    msg.putUint16(0);
    msg.putUint32(securityInformation);
}

void Smb1Packet::setNtSecurityDesc(NetBuf& msg, uint16_t fid, const SecurityDescriptor& descriptor)
{
    const uint32_t size = descriptor.getSize();
    ntTransactRequest(*this, msg, 0, 8, 0, size, 0, NT_TRANSACT_SET_SECURITY_DESC);
    msg.putUint16(static_cast<uint16_t>(size + 11));
    padTo(msg, 4);
    msg.putUint16(fid);
    msg.putUint16(0);
    msg.putUint32((descriptor.getPopulated() & 0xF) + 0x20000000);
}

uint32_t Smb1Packet::processQueryNtSecurityDesc(NetBuf& msg)
{
    uint32_t dataOffset = 0;
    uint32_t dataCount = 0;
    recvNTTransCommon(msg, dataOffset, dataCount);
    const uint32_t length = msg.getUint32();
    if (dataCount != 0) {
        // The descriptor, for the caller to read: never past the message.
        if (uint64_t{dataOffset} + kHeaderAt + dataCount > msg.size())
            throw SMBClientException(__FILE__, __LINE__, "NT_TRANSACT data past the end of the message", 5);
        msg.setCursor(dataOffset + kHeaderAt);
    }
    return length;
}

void Smb1Packet::processSetNtSecurityDesc(NetBuf& msg)
{
    uint32_t dataOffset = 0;
    uint32_t dataCount = 0;
    recvNTTransCommon(msg, dataOffset, dataCount);
}

}  // namespace vexo
