// FileInfo::unmarshal: one information block of a query or search response
// into the fields. Every read stays inside the block: a name whose length
// runs past it is a malformed block, never a read into the next entry.
#include "smb/client/fileinfo.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "runtime/error_util.h"
#include "runtime/log.h"
#include "smb/client/utf16text.h"
#include "wire/netbuf.h"
#include "smb/client/smb_channels.h"

namespace vexo {

namespace {

// Populated masks by level.
constexpr uint32_t kMaskBothDirectory = 0x3FF;
constexpr uint32_t kMaskBasic = 0xF8;
constexpr uint32_t kMaskStandard = 0x580300;
constexpr uint32_t kMaskInternal = 0x8000;
constexpr uint32_t kMaskAccess = 0x4000;
constexpr uint32_t kMaskPosition = 0x20000;
constexpr uint32_t kMaskAlignment = 0x40000;
constexpr uint32_t kMaskAll = 0x5EE3F9;
constexpr uint32_t kMaskAlternateName = 0x2;
constexpr uint32_t kMaskStream = 0x300;
constexpr uint32_t kMaskUnixBasic = 0x1FC00370;
constexpr uint32_t kMaskUnixLink = 0x200000;
constexpr uint32_t kMaskUnixDirectoryEntry = 0x1FC00375;

constexpr uint32_t kShortNameField = 24;

// A block that does not hold what its fields say.
struct Malformed {};

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

[[noreturn]] void raiseLevel(const char* format, int32_t level)
{
    char text[160];
    std::snprintf(text, sizeof(text), format, level);
    throw SMBClientException(__FILE__, __LINE__, text, 6);
}

// The block being read: from the cursor at the start to `end`.
class Block {
public:
    Block(NetBuf& buf, uint32_t length)
        : m_buf(buf), m_end(length != 0 ? std::min<uint64_t>(buf.cursorOffset() + uint64_t{length}, buf.size())
                                        : buf.size()),
          m_toEnd(length == 0)
    {
    }

    // `bytes` of UTF-16LE at the cursor as UTF-8; 0 is an empty name.
    std::string name(uint64_t bytes)
    {
        const uint64_t units = bytes / 2;
        if (units == 0)
            return {};
        if (units * 2 > left())
            throw Malformed{};
        const uint8_t* at = m_buf.getDataPointer(units * 2);
        return utf16leToUtf8(at, units);
    }

    // The rest of the block (a search's last entry and a query: the rest of
    // the data, linked buffers included) as a NUL-terminated UTF-16LE name.
    std::string rest()
    {
        std::string bytes;
        if (m_toEnd) {
            const uint64_t n = m_buf.remaining();
            std::unique_ptr<uint8_t, FreeDeleter> copy(m_buf.getRemainingBuf());
            if (copy)
                bytes.assign(reinterpret_cast<const char*>(copy.get()), n);
        } else {
            bytes.assign(reinterpret_cast<const char*>(m_buf.cursor()), left());
        }
        m_buf.setCursor(static_cast<uint32_t>(std::max<uint64_t>(m_buf.cursorOffset(), m_end)));
        std::size_t units = bytes.size() / 2;
        for (std::size_t i = 0; i < units; ++i) {
            if (bytes[2 * i] == 0 && bytes[2 * i + 1] == 0) {
                units = i;
                break;
            }
        }
        return utf16leToUtf8(reinterpret_cast<const uint8_t*>(bytes.data()), units);
    }

private:
    uint64_t left() const
    {
        const uint64_t at = m_buf.cursorOffset();
        return at < m_end ? m_end - at : 0;
    }

    NetBuf& m_buf;
    uint64_t m_end;
    bool m_toEnd;
};

}  // namespace

void FileInfo::unmarshal(NetBuf& buf, uint32_t length)
{
    if (infoType == FILESYSTEM_INFO)
        raiseLevel("Unknown FileSystem Info Level : %d", infoLevel);
    if (infoType != FILE_INFO) {
        VEXO_LOG(detail::fileInfoChannel(), Logger::INFO, "Only support file and filesystem info type");
        return;
    }
    const uint32_t order = buf.setByteOrder(1);
    try {
        unmarshalFileLevel(buf, length);
        buf.setByteOrder(order);
    } catch (const NetBufException&) {
        buf.setByteOrder(order);
        raiseLevel("SMB unmarshalFileInfo(info level: %d), the info level fields are either incomplete or malformed.",
                   infoLevel);
    } catch (const Malformed&) {
        buf.setByteOrder(order);
        raiseLevel("SMB unmarshalFileInfo(info level: %d), the info level fields are either incomplete or malformed.",
                   infoLevel);
    } catch (...) {
        buf.setByteOrder(order);
        throw;
    }
}

void FileInfo::unmarshalUnixBasic(NetBuf& buf)
{
    endOfFile = buf.getUint64();
    allocationSize = buf.getUint64();  // NumOfBytes
    changeTime = buf.getUint64();      // LastStatusChange
    lastAccessTime = buf.getUint64();
    lastWriteTime = buf.getUint64();   // LastModificationTime
    uid = buf.getUint64();
    gid = buf.getUint64();
    setUnixFileType(buf.getUint32());
    devMajor = buf.getUint64();
    devMinor = buf.getUint64();
    uniqueId = buf.getUint64();
    setUnixPermissions(buf.getUint32());
    buf.getUint32();
    numberOfLinks = buf.getUint32();
    buf.getUint32();
}

void FileInfo::unmarshalFileLevel(NetBuf& buf, uint32_t length)
{
    Block block(buf, length);
    uint32_t mask = 0;
    switch (infoLevel) {
    case 3: {  // FileBothDirectoryInformation, after NextEntryOffset
        fileIndex = buf.getUint32();
        creationTime = buf.getUint64();
        lastAccessTime = buf.getUint64();
        lastWriteTime = buf.getUint64();
        changeTime = buf.getUint64();
        endOfFile = buf.getUint64();
        allocationSize = buf.getUint64();
        fileAttributes = buf.getUint32();
        const uint32_t nameLength = buf.getUint32();
        buf.getUint32();  // EaSize
        const uint8_t shortLength = buf.getUint8();
        buf.getUint8();  // Reserved
        const uint32_t shortAt = buf.cursorOffset();
        shortName = block.name(shortLength);
        buf.setCursor(shortAt + kShortNameField);
        name = block.name(nameLength);
        mask = kMaskBothDirectory;
        break;
    }
    case 4:  // FileBasicInformation
        creationTime = buf.getUint64();
        lastAccessTime = buf.getUint64();
        lastWriteTime = buf.getUint64();
        changeTime = buf.getUint64();
        fileAttributes = buf.getUint32();
        if (length < 36 || length > 39)
            buf.getUint32();  // Reserved
        mask = kMaskBasic;
        break;
    case 5:  // FileStandardInformation
        allocationSize = buf.getUint64();
        endOfFile = buf.getUint64();
        numberOfLinks = buf.getUint32();
        deletePending = buf.getUint8();
        directory = buf.getUint8();
        if (length != 22 && length != 23)
            buf.getUint16();  // Reserved
        mask = kMaskStandard;
        break;
    case 6:  // FileInternalInformation
        indexNumber = buf.getUint64();
        mask = kMaskInternal;
        break;
    case 8:  // FileAccessInformation
        accessFlags = buf.getUint32();
        mask = kMaskAccess;
        break;
    case 14:  // FilePositionInformation
        currentByteOffset = buf.getUint64();
        mask = kMaskPosition;
        break;
    case 17:  // FileAlignmentInformation
        alignmentRequirement = buf.getUint32();
        mask = kMaskAlignment;
        break;
    case 18: {  // FileAllInformation
        creationTime = buf.getUint64();
        lastAccessTime = buf.getUint64();
        lastWriteTime = buf.getUint64();
        changeTime = buf.getUint64();
        fileAttributes = buf.getUint32();
        buf.getUint32();  // Reserved
        allocationSize = buf.getUint64();
        endOfFile = buf.getUint64();
        numberOfLinks = buf.getUint32();
        deletePending = buf.getUint8();
        directory = buf.getUint8();
        buf.getUint16();  // Reserved
        indexNumber = buf.getUint64();
        eaSize = buf.getUint32();
        accessFlags = buf.getUint32();
        currentByteOffset = buf.getUint64();
        buf.getUint32();  // Mode
        alignmentRequirement = buf.getUint32();
        name = block.name(buf.getUint32());
        mask = kMaskAll;
        break;
    }
    case 21:  // FileAlternateNameInformation
        shortName = block.name(buf.getUint32());
        mask = kMaskAlternateName;
        break;
    case 22:  // FileStreamInformation: the first stream's sizes
        buf.getUint32();  // NextEntryOffset
        buf.getUint32();  // StreamNameLength
        endOfFile = buf.getUint64();       // StreamSize
        allocationSize = buf.getUint64();  // StreamAllocationSize
        mask = kMaskStream;
        break;
    case 512:  // UNIX basic
        unixMode = 0;
        unmarshalUnixBasic(buf);
        mask = kMaskUnixBasic;
        break;
    case 513:  // UNIX link
    case 515:  // UNIX hard link
        linkTarget = block.rest();
        mask = kMaskUnixLink;
        break;
    case 514:  // UNIX directory entry
        unixMode = 0;
        fileIndex = buf.getUint32();  // ResumeKey
        unmarshalUnixBasic(buf);
        name = block.rest();
        mask = kMaskUnixDirectoryEntry;
        break;
    default:
        raiseLevel("SMB unmarshalFileInfo: Unknown Info Level : %d", infoLevel);
    }
    populated = mask;
}

}  // namespace vexo
