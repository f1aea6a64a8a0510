// Smb2Packet: the codec of SMB 2.0.2 and the base of the SMB 3.0 codec.
// This part writes the header, checks every response (with the error and
// "pending" paths), reads the NEGOTIATE response, writes and reads
// SESSION_SETUP, LOGOFF, TREE_CONNECT and TREE_DISCONNECT and names the
// commands; smb2packet_files.cpp has the file, pipe and directory
// commands. Channel
// "lindra.smb.smb2packet". The SMB2 header starts at buffer offset 4, the
// body at 68.
//
// Credits are neither requested nor charged: the client has one request in
// flight and a server grants one credit at least.
#pragma once

#include <cstdint>
#include <string>

#include "smb/client/smbpacket.h"

namespace vexo {

class Smb2Packet : public SmbPacket {
public:
    enum Command : uint16_t {
        NEGOTIATE = 0,
        SESSION_SETUP = 1,
        LOGOFF = 2,
        TREE_CONNECT = 3,
        TREE_DISCONNECT = 4,
        CREATE = 5,
        CLOSE = 6,
        READ = 8,
        WRITE = 9,
        IOCTL = 11,
        QUERY_DIRECTORY = 14,
        QUERY_INFO = 16,
        SET_INFO = 17,
    };
    static constexpr uint32_t FSCTL_PIPE_TRANSCEIVE = 0x0011C017;
    static constexpr uint32_t STATUS_NO_MORE_FILES = 0x80000006;
    static constexpr uint32_t STATUS_NO_SUCH_FILE = 0xC000000F;
    // The largest QUERY_INFO and QUERY_DIRECTORY output asked for.
    static constexpr uint32_t MAX_QUERY_OUTPUT = 16320;
    static constexpr uint16_t DIALECT_202 = 0x0202;
    static constexpr uint32_t STATUS_PENDING = 0x00000103;
    static constexpr uint32_t STATUS_MORE_PROCESSING_REQUIRED = 0xC0000016;
    // The SMBException code of a "pending" answer.
    static constexpr int PENDING = 16;

    // m_pid 0xFEFF, m_vcNumber 0, the limits 0.
    Smb2Packet();

    uint32_t getMaxReadSize() override;
    uint32_t getMaxWriteSize() override;
    uint32_t getMaxTransactSize() override;
    void prepareSignatureField(NetBuf& msg, uint32_t sequence) override;
    void setMessageId(NetBuf& msg, uint32_t messageId) override;
    void setSessionId(NetBuf& msg, uint64_t sessionId) override;
    void setTreeId(NetBuf& msg, uint32_t treeId) override;
    // Leaves SESSION_SETUP requests alone; marks any other signed.
    void setSignature(NetBuf& msg, const std::string& signature) override;
    void takeSignature(NetBuf& msg, std::string& signature, uint32_t refill) override;
    bool supportSign() override;
    bool signRequired() override;
    std::string signAlgorithmName() override;
    void writeHeader(NetBuf& msg, uint16_t command) override;
    void processNegotiate(NetBuf& msg, std::string& securityBlob) override;
    void sessionSetup(NetBuf& msg, const std::string& securityBlob) override;
    void processSessionSetup(NetBuf& msg, std::string& securityBlob, uint64_t& sessionId) override;
    void logoff(NetBuf& msg) override;
    void treeConnect(NetBuf& msg, const SmbParams& params) override;
    void processTreeConnect(NetBuf& msg, uint32_t& treeId) override;
    void treeDisconnect(NetBuf& msg, uint32_t treeId) override;
    void create(NetBuf& msg, SmbFH& handle) override;
    void processCreate(NetBuf& msg, SmbFH& handle) override;
    void close(NetBuf& msg, const SmbFH& handle) override;
    void openPrintFile(NetBuf& msg, SmbFH& handle) override;
    void processOpenPrintFile(NetBuf& msg, SmbFH& handle) override;
    void closePrintFile(NetBuf& msg, const SmbFH& handle) override;
    void write(NetBuf& msg, const SmbFH& handle, const uint8_t* data, uint32_t length, uint64_t offset) override;
    void processWrite(NetBuf& msg, uint32_t& count) override;
    void read(NetBuf& msg, const SmbFH& handle, uint64_t offset, uint32_t length) override;
    void processRead(NetBuf& msg, NetBuf& data, uint32_t& length) override;
    // OutputBufferLength is maxOutput, at most MAX_QUERY_OUTPUT.
    void queryFileInfo(NetBuf& msg, const SmbFH& handle, FileInfo& info, uint32_t maxOutput) override;
    void processQueryFileInfo(NetBuf& msg, uint32_t& dataOffset, uint32_t& dataCount) override;
    void queryPathInfo(NetBuf& msg, const std::string& path, FileInfo& info) override;
    void processQueryPathInfo(NetBuf& msg, uint32_t& dataOffset, uint32_t& dataCount) override;
    void setFileInfo(NetBuf& msg, const SmbFH& handle, FileInfo& info) override;
    uint32_t processSetInfo(NetBuf& msg) override;
    void setPathInfo(NetBuf& msg, const std::string& path, FileInfo& info) override;
    void queryDirectory(SMBSrchList& search, NetBuf& msg, uint32_t maxOutput) override;
    void processQueryDirectory(NetBuf& msg, SMBSrchList& search) override;
    void transactPipe(NetBuf& msg, const SmbFH& handle, NetBuf& request, uint32_t maxResponse) override;
    uint32_t processTransactPipe(NetBuf& msg) override;
    int getProto() override;
    void print() override;
    // 0x0202 only; the SMB 3.0 codec answers for its own.
    bool isSupportedDialect(uint16_t dialect) override;
    std::string commandName(uint16_t command) override;
    std::string commandNameOf(NetBuf& msg) override;
    void readResponse(NetBuf& msg, const std::string& decryptionKey) override;
    // An interim "pending" raises SMBException code PENDING; an error
    // status as processSmb2Error says.
    void raiseStatus(NetBuf& msg) override;
    MessageTag requestTag(NetBuf& msg) override;
    // STATUS_PENDING with ASYNC_COMMAND.
    bool interimAnswer() const override;
    bool unsignedAnswerAllowed() const override;

    // The session header of a response: type 0 and a length that is what
    // arrived; returns the length and leaves the buffer big-endian.
    virtual uint32_t checkNbtHeader(NetBuf& msg);
    // The name CREATE sends: without its leading backslash, and upper-cased
    // on an IPC$ tree (pipe names); other shares keep the name's case.
    static std::string mapToSmb2PipeName(const SmbFH& handle);

    // Every field of another SMB2 codec (an SMB 3.0 one whose server chose
    // 0x0202) becomes this codec's.
    void copyFieldsFrom(const Smb2Packet& other);

    // Negotiated limits.
    uint32_t m_maxTransactSize = 0;
    uint32_t m_maxReadSize = 0;
    uint32_t m_maxWriteSize = 0;
    // The last response header had ASYNC_COMMAND; every writeHeader clears it.
    bool asyncResponse = false;

    // Of the NEGOTIATE response.
    std::string m_serverGuid;
    uint16_t m_dialect = 0;

protected:
    // An IOCTL request header and fixed part; inputCount bytes of input
    // follow it.
    void writeIoctl(NetBuf& msg, uint32_t ctlCode, uint64_t persistentId, uint64_t volatileId, uint32_t inputCount,
                    uint32_t maxOutput);
    // An IOCTL response: its control code, the output's length, the cursor
    // at the output.
    uint32_t readIoctl(NetBuf& msg, uint32_t& ctlCode);
    // An error response's status: raised, or (a warning with error data)
    // left for the caller to parse.
    void processSmb2Error(NetBuf& msg, uint32_t status);
    uint32_t headerFlags() const;
};

}  // namespace vexo
