// FileInfo: construction, the populated check, the UNIX type and permission
// helpers and the set payloads (marshal).
#include "smb/client/fileinfo.h"

#include <cstdio>

#include "runtime/error_util.h"
#include "runtime/log.h"
#include "smb/client/utf16text.h"
#include "wire/netbuf.h"
#include "smb/client/smb_channels.h"

namespace vexo {

namespace {

constexpr uint64_t kNobody = 4294967294u;  // 0xFFFFFFFE: no UNIX owner known
constexpr uint32_t kTypeBits = 0xF000;
constexpr uint32_t kPermissionBits = 0xFFF;
constexpr uint32_t kUnknownType = 0xFFFFFFFF;

// CIFS UNIX extension file types against the S_IFMT bits, by type number.
constexpr uint32_t kUnixTypeModes[] = {
    0x8000,  // 0 regular file
    0x4000,  // 1 directory
    0xA000,  // 2 symbolic link
    0x2000,  // 3 character device
    0x6000,  // 4 block device
    0x1000,  // 5 FIFO
    0xC000,  // 6 socket
};
constexpr uint32_t kUnixTypes = sizeof(kUnixTypeModes) / sizeof(kUnixTypeModes[0]);

constexpr uint32_t kUnixBasicSize = 100;
constexpr uint32_t kBasicInfoSize = 40;

[[noreturn]] void raiseNoSetPayload(int32_t level)
{
    char text[96];
    std::snprintf(text, sizeof(text), "SMB setFileInfo: Unknown Info Level : %d", level);
    throw SMBClientException(__FILE__, __LINE__, text, 6);
}

// The order a payload is written in, and the buffer's own back afterwards.
class LittleEndian {
public:
    explicit LittleEndian(NetBuf& buf) : m_buf(buf), m_order(buf.setByteOrder(1)) {}
    ~LittleEndian() { m_buf.setByteOrder(m_order); }
    LittleEndian(const LittleEndian&) = delete;
    LittleEndian& operator=(const LittleEndian&) = delete;

private:
    NetBuf& m_buf;
    uint32_t m_order;
};

}  // namespace

FileInfo::FileInfo(int32_t type, int32_t level) : infoType(type), infoLevel(level)
{
    reset();
}

FileInfo::~FileInfo() = default;

bool FileInfo::isUnixInfoLevel()
{
    return infoLevel >= 512 && infoLevel <= 767;
}

int32_t FileInfo::getInfoType()
{
    return infoType;
}

void FileInfo::setInfoLevel(int32_t level)
{
    infoLevel = level;
}

void FileInfo::chkPopulated(uint32_t bits) const
{
    if ((populated & bits) != 0)
        return;
    char text[96];
    std::snprintf(text, sizeof(text), "SMB chkPopulated: Tried to access an unpopulated field (0x%x)", bits);
    throw SMBClientException(__FILE__, __LINE__, text, 6);
}

void FileInfo::reset()
{
    populated = 0;
    fileIndex = 0;
    creationTime = 0;
    lastAccessTime = 0;
    lastWriteTime = 0;
    changeTime = 0;
    fileAttributes = 0;
    endOfFile = 0;
    allocationSize = 0;
    eaSize = 0;
    numberOfLinks = 0;
    deletePending = 0;
    directory = 0;
    accessFlags = 0;
    indexNumber = 0;
    currentByteOffset = 0;
    alignmentRequirement = 0;
    unixMode = 0;
    uid = kNobody;
    gid = kNobody;
    devMajor = 0;
    devMinor = 0;
    uniqueId = 0;
    replaceIfExists = 0;
}

void FileInfo::setUnixFileType(uint32_t type)
{
    if (type >= kUnixTypes) {
        VEXO_LOG(detail::fileInfoChannel(), Logger::DEBUG, "setUnixFileType: Unknown file type ");
        return;
    }
    unixMode |= kUnixTypeModes[type];
}

uint32_t FileInfo::getUnixFileType() const
{
    for (uint32_t type = 0; type < kUnixTypes; ++type) {
        if (kUnixTypeModes[type] == (unixMode & kTypeBits))
            return type;
    }
    return kUnknownType;
}

void FileInfo::setUnixPermissions(uint32_t bits)
{
    unixMode |= bits & kPermissionBits;
}

uint32_t FileInfo::getUnixPermissions() const
{
    return unixMode & kPermissionBits;
}

uint32_t FileInfo::marshalSize()
{
    switch (infoLevel) {
    case 1: case 2: case 3: case 6: case 7: case 8: case 12: case 17: case 18:
    case 21: case 22: case 24: case 25: case 28: case 34: case 35: case 37: case 38:
        return 0;
    case 4:
        return kBasicInfoSize;
    case 10:
        return static_cast<uint32_t>(utf8ToUtf16le(name).size());
    case 13:
        return 1;
    case 512:
    case 514:
        return kUnixBasicSize;
    case 513:
    case 515:
        return static_cast<uint32_t>(utf8ToUtf16le(linkTarget).size() + 2);
    default:
        raiseNoSetPayload(infoLevel);
    }
}

void FileInfo::marshal(NetBuf& buf)
{
    LittleEndian order(buf);
    switch (infoLevel) {
    case 4:  // FileBasicInformation
        buf.putUint64(&creationTime);
        buf.putUint64(&lastAccessTime);
        buf.putUint64(&lastWriteTime);
        buf.putUint64(&changeTime);
        buf.putUint32(fileAttributes);
        buf.putUint32(0);
        return;
    case 13:  // FileDispositionInformation: delete pending
        buf.putUint8(1);
        return;
    case 512: {  // UNIX basic
        const uint64_t type = getUnixFileType();
        const uint64_t permissions = getUnixPermissions();
        const uint64_t links = numberOfLinks;
        buf.putUint64(&endOfFile);
        buf.putUint64(&allocationSize);
        buf.putUint64(&changeTime);
        buf.putUint64(&lastAccessTime);
        buf.putUint64(&lastWriteTime);
        buf.putUint64(&uid);
        buf.putUint64(&gid);
        buf.putUint32(static_cast<uint32_t>(type));
        buf.putUint64(&devMajor);
        buf.putUint64(&devMinor);
        buf.putUint64(&uniqueId);
        buf.putUint64(&permissions);
        buf.putUint64(&links);
        return;
    }
    case 513:  // UNIX link
    case 515:  // UNIX hard link
        putUtf16le(buf, linkTarget, true);
        return;
    default:
        raiseNoSetPayload(infoLevel);
    }
}

}  // namespace vexo
