// Smb1Packet: the codec of SMB1 "NT LM 0.12" with extended security. This
// part writes the header, the negotiation, session and tree requests, reads
// their responses, validates every response, and names the commands; the
// file, pipe, transaction and search requests are in smb1packet_files.cpp.
// Channel "lindra.smb.smbpacket". Offsets are buffer offsets: the SMB
// header starts at 4, the parameter block (WordCount) at 36.
#pragma once

#include <cstdint>
#include <string>

#include "smb/client/smbpacket.h"

namespace vexo {

class SecurityDescriptor;

class Smb1Packet : public SmbPacket {
public:
    static constexpr uint8_t SMB_COM_CLOSE = 0x04;
    static constexpr uint8_t SMB_COM_RENAME = 0x07;
    static constexpr uint8_t SMB_COM_TRANSACTION = 0x25;
    static constexpr uint8_t SMB_COM_READ_ANDX = 0x2E;
    static constexpr uint8_t SMB_COM_WRITE_ANDX = 0x2F;
    static constexpr uint8_t SMB_COM_TRANSACTION2 = 0x32;
    static constexpr uint8_t SMB_COM_NT_TRANSACT = 0xA0;
    static constexpr uint8_t SMB_COM_NT_CREATE_ANDX = 0xA2;
    static constexpr uint8_t SMB_COM_OPEN_PRINT_FILE = 0xC0;
    static constexpr uint8_t SMB_COM_CLOSE_PRINT_FILE = 0xC2;
    static constexpr uint8_t SMB_COM_TREE_DISCONNECT = 0x71;
    static constexpr uint8_t SMB_COM_NEGOTIATE = 0x72;
    static constexpr uint8_t SMB_COM_SESSION_SETUP_ANDX = 0x73;
    static constexpr uint8_t SMB_COM_LOGOFF_ANDX = 0x74;
    static constexpr uint8_t SMB_COM_TREE_CONNECT_ANDX = 0x75;
    static constexpr uint8_t SMB_COM_NT_CANCEL = 0xA4;
    // PIDLow of NEGOTIATE requests, and a PID responses may carry as ours.
    static constexpr uint16_t ANY_PID = 0xFEFF;

    // m_pid the process id, m_vcNumber 1, the limits 0.
    Smb1Packet();

    uint32_t getMaxReadSize() override;
    uint32_t getMaxWriteSize() override;
    uint32_t getMaxTransactSize() override;
    void prepareSignatureField(NetBuf& msg, uint32_t sequence) override;
    void setSessionId(NetBuf& msg, uint64_t sessionId) override;
    void setTreeId(NetBuf& msg, uint32_t treeId) override;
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
    bool hasRenameCmd() override;
    void rename(NetBuf& msg, const std::string& oldName, const std::string& newName,
                uint16_t searchAttributes) override;
    std::string commandName(uint16_t command) override;
    std::string commandNameOf(NetBuf& msg) override;
    void readResponse(NetBuf& msg, const std::string& decryptionKey) override;
    void raiseStatus(NetBuf& msg) override;
    MessageTag requestTag(NetBuf& msg) override;
    // A SESSION_SETUP_ANDX "more processing" leg.
    bool unsignedAnswerAllowed() const override;

    // NT_TRANSACT security descriptors (SMB1 only). The caller appends the
    // descriptor's binary form after a set request.
    void queryNtSecurityDesc(NetBuf& msg, uint16_t fid, uint32_t securityInformation, uint32_t maxDescriptor);
    void setNtSecurityDesc(NetBuf& msg, uint16_t fid, const SecurityDescriptor& descriptor);
    // The length of the descriptor the server has (or needs).
    uint32_t processQueryNtSecurityDesc(NetBuf& msg);
    void processSetNtSecurityDesc(NetBuf& msg);
    // The SMB1 information level of an information class (a class without
    // one is sent as its own number).
    static uint16_t smb1InfoLevel(int32_t infoClass);

    // Flags2 of a request: 0xC804 plus long names, extended attributes, DFS
    // and, once the server's capabilities have bit 31, 0x0010.
    uint16_t smb1Flags() const;
    // The next multiplex id: one 16-bit counter for the whole process.
    static uint16_t nextMid();

    // Negotiated limits.
    uint32_t m_maxBufferSize = 0;
    uint16_t m_maxMpx = 0;
    uint16_t m_maxVCs = 0;
    uint32_t m_maxRawSize = 0;
    uint32_t m_sessionKey = 0;

private:
    // MID, PIDHigh:PIDLow and command of a message's header.
    static MessageTag tagAt(NetBuf& msg);
};

}  // namespace vexo
