// SmbFH: one open file, directory, print file or named pipe on a connected
// tree. It keeps the parameters of the open, the server's handle once the
// open succeeded (an SMB1 FID, or an SMB2 FileId) and what the open reported.
// The tree's codec writes and reads the messages; the tree exchanges them.
// Channel "lindra.smb.smbfh".
//
// No lock of its own: the chain is driven by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vexo {

class SmbPacket;
class SmbTree;

class SmbFH {
public:
    // Handle kinds: none yet, an SMB1 FID, an SMB2 FileId.
    static constexpr uint32_t KIND_NONE = 0;
    static constexpr uint32_t KIND_SMB1 = 1;
    static constexpr uint32_t KIND_SMB2 = 2;

    // Stores the parameters; sends nothing.
    SmbFH(std::shared_ptr<SmbTree> tree, const char* filename, uint32_t disposition, uint32_t mode,
          uint32_t desiredAccess, uint32_t rootFID, uint32_t createFlags, uint32_t createOptions,
          uint32_t shareAccess, uint32_t fileAttrs, uint32_t impersonation);
    SmbFH(const SmbFH&) = delete;
    SmbFH& operator=(const SmbFH&) = delete;
    // close(); a failure there is logged, never raised.
    ~SmbFH();

    // Create (or, for a print handle, the print-file open) and its response.
    void open();
    // Sends the close of a valid handle on a connected tree; the ids are
    // forgotten before the exchange, so a failed close is not retried and a
    // second close sends nothing.
    void close();
    // Forgets the ids (the kind stays) and opens again.
    void reopen();
    void setPrint();
    // The fields, one per line, on standard output.
    void dump() const;

    // Kind 1 with a FID, or kind 2 with a non-zero id.
    bool isValid() const;
    // "4001" (kind 1), "1:ff" (kind 2), "0" otherwise.
    std::string handleText() const;
    const std::shared_ptr<SmbTree>& getTree() const { return tree; }

    std::shared_ptr<SmbTree> tree;
    std::string filename;
    uint32_t disposition;
    uint32_t mode;
    uint32_t desiredAccess;
    uint32_t rootFID;
    uint32_t createFlags;
    uint32_t createOptions;
    uint32_t shareAccess;
    uint32_t fileAttrs;
    uint32_t impersonation;
    // The handle record.
    uint16_t fid = 0;
    uint64_t persistentId = 0;
    uint64_t volatileId = 0;
    uint32_t handleKind = KIND_NONE;
    // What the open reported (times and sizes as two halves, low first).
    uint8_t oplockLevel = 0;
    uint32_t createAction = 0;
    uint32_t creationTime[2] = {0, 0};
    uint32_t lastAccessTime[2] = {0, 0};
    uint32_t lastWriteTime[2] = {0, 0};
    uint32_t changeTime[2] = {0, 0};
    uint32_t fileAttributes = 0;
    uint32_t allocationSize[2] = {0, 0};
    uint32_t endOfFile[2] = {0, 0};
    // SMB1 only.
    uint16_t resourceType = 0;
    uint16_t nmPipeStatus = 0;
    uint8_t directory = 0;
    uint16_t byteCount = 0;
    bool doPrint = false;

private:
    // The codec of the tree's server, without reconnecting any level.
    std::shared_ptr<SmbPacket> codec() const;
};

}  // namespace vexo
