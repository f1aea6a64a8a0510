// FileInfo: the attributes of one file or directory entry for one
// information class, with the wire layouts they travel in: filled from a
// query or search response by unmarshal, written into a set request by
// marshal. The levels are the NT file information classes (the SMB2
// FileInformationClass values) and the CIFS UNIX extension levels 512-515.
// Channel "lindra.smb.fileinfo".
//
// `populated` tells which fields hold values: every unmarshal replaces it
// with the level's mask, and callers chkPopulated before they read. Names
// travel as UTF-16LE and are kept as UTF-8 (an unpaired surrogate becomes
// U+FFFD); a name length of 0 is an empty name.
#pragma once

#include <cstdint>
#include <string>

namespace vexo {

class NetBuf;

class FileInfo {
public:
    static constexpr int32_t FILE_INFO = 1;
    static constexpr int32_t FILESYSTEM_INFO = 2;

    // Populated bits with a fixed meaning to the client.
    static constexpr uint32_t POP_NAME = 0x1;
    static constexpr uint32_t POP_SHORT_NAME = 0x2;
    static constexpr uint32_t POP_FILE_INDEX = 0x4;
    static constexpr uint32_t POP_END_OF_FILE = 0x100;
    static constexpr uint32_t POP_ALLOCATION_SIZE = 0x200;
    static constexpr uint32_t POP_EA_SIZE = 0x2000;
    static constexpr uint32_t POP_ACCESS_FLAGS = 0x4000;
    static constexpr uint32_t POP_INDEX_NUMBER = 0x8000;
    static constexpr uint32_t POP_CURRENT_BYTE_OFFSET = 0x20000;
    static constexpr uint32_t POP_ALIGNMENT = 0x40000;
    static constexpr uint32_t POP_LINK_TARGET = 0x200000;
    static constexpr uint32_t POP_NUMBER_OF_LINKS = 0x400000;

    // Stores the two, leaves the strings empty, then reset().
    FileInfo(int32_t infoType, int32_t infoLevel);
    FileInfo(const FileInfo&) = default;
    FileInfo& operator=(const FileInfo&) = default;
    virtual ~FileInfo();

    // The size of the set payload of the level; SMBClientException "SMB
    // setFileInfo: Unknown Info Level : %d" (code 6) for a level without
    // one.
    virtual uint32_t marshalSize();
    // Appends the set payload of the level (levels 4, 13, 512, 513, 515);
    // the same failure for any other.
    virtual void marshal(NetBuf& buf);
    // Reads one block of the level from the cursor; `length` is the block's
    // length as the response gives it (0: up to the end of the data). A
    // short or malformed block raises SMBClientException "SMB
    // unmarshalFileInfo(info level: %d), the info level fields are either
    // incomplete or malformed." (code 6), keeping the fields read so far and
    // `populated` as it was.
    virtual void unmarshal(NetBuf& buf, uint32_t length);
    // 512 to 767.
    virtual bool isUnixInfoLevel();
    virtual int32_t getInfoType();
    virtual void setInfoLevel(int32_t level);

    // SMBClientException "SMB chkPopulated: Tried to access an unpopulated
    // field (0x%x)" (code 6) unless one of the bits is populated.
    void chkPopulated(uint32_t bits) const;
    // Every number and `populated` to 0, uid and gid to 0xFFFFFFFE; the
    // type, level and strings stay.
    void reset();
    // CIFS UNIX file types 0-6 against the S_IFMT bits of unixMode.
    void setUnixFileType(uint32_t type);
    // 0xFFFFFFFF when the mode's type bits are none of the table.
    uint32_t getUnixFileType() const;
    void setUnixPermissions(uint32_t bits);
    uint32_t getUnixPermissions() const;

    int32_t infoType;
    int32_t infoLevel;
    uint32_t populated = 0;
    std::string name;
    std::string shortName;
    uint32_t fileIndex = 0;
    uint64_t creationTime = 0;
    uint64_t lastAccessTime = 0;
    uint64_t lastWriteTime = 0;
    uint64_t changeTime = 0;
    uint32_t fileAttributes = 0;
    uint64_t endOfFile = 0;
    uint64_t allocationSize = 0;
    uint32_t eaSize = 0;
    uint32_t numberOfLinks = 0;
    uint8_t deletePending = 0;
    uint8_t directory = 0;
    uint32_t accessFlags = 0;
    uint64_t indexNumber = 0;
    uint64_t currentByteOffset = 0;
    uint32_t alignmentRequirement = 0;
    std::string linkTarget;
    uint32_t unixMode = 0;
    uint64_t uid = 0;
    uint64_t gid = 0;
    uint64_t devMajor = 0;
    uint64_t devMinor = 0;
    uint64_t uniqueId = 0;
    uint8_t replaceIfExists = 0;

private:
    void unmarshalFileLevel(NetBuf& buf, uint32_t length);
    void unmarshalUnixBasic(NetBuf& buf);
};

}  // namespace vexo
