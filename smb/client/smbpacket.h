// SmbPacket: the dialect codec of the SMB client. One implementation per
// dialect (Smb1Packet, Smb2Packet) writes each request into a NetBuf and
// reads the fields the client needs out of each response; it never touches
// a socket. A codec also keeps what the negotiation learnt of the server
// and the flags of the last response read, so one codec serves one
// exchange at a time and has no lock.
//
// Every request leaves the first 4 bytes of its buffer for the NetBIOS
// session header (smb/utils/nbt.h) and writes its protocol header at
// offset 4; every response is read with its session header at offset 0.
#pragma once

#include <cstdint>
#include <string>

namespace vexo {

class FileInfo;
class NetBuf;
class SMBSrchList;
class SmbFH;
class SmbParams;

// What ties an answer to the request it answers: SMB2 MessageId and
// command; SMB1 MID, PID and command.
struct MessageTag {
    uint64_t id = 0;
    uint32_t pid = 0;
    uint16_t command = 0;
    bool operator==(const MessageTag&) const = default;
};

class SmbPacket {
public:
    SmbPacket(const SmbPacket&) = delete;
    SmbPacket& operator=(const SmbPacket&) = delete;
    // Slot order is part of the interface: keep it.
    virtual ~SmbPacket();

    virtual uint32_t getMaxReadSize() = 0;
    virtual uint32_t getMaxWriteSize() = 0;
    virtual uint32_t getMaxTransactSize() = 0;
    // What the signature is computed over (SMB1: the sequence number and
    // zero; SMB2: zeros).
    virtual void prepareSignatureField(NetBuf& msg, uint32_t sequence) = 0;
    // Base: nothing.
    virtual void setMessageId(NetBuf& msg, uint32_t messageId);
    virtual void setSessionId(NetBuf& msg, uint64_t sessionId) = 0;
    virtual void setTreeId(NetBuf& msg, uint32_t treeId) = 0;
    // Writes a computed signature and marks the message signed.
    virtual void setSignature(NetBuf& msg, const std::string& signature) = 0;
    // Copies the received signature out; a non-zero refill (SMB1: the
    // sequence number; SMB2: clear) prepares the field as
    // prepareSignatureField would, so the signature can be computed again.
    virtual void takeSignature(NetBuf& msg, std::string& signature, uint32_t refill) = 0;
    virtual bool supportSign() = 0;
    virtual bool signRequired() = 0;
    virtual std::string signAlgorithmName() = 0;
    virtual void writeHeader(NetBuf& msg, uint16_t command) = 0;
    // A response read outside an exchange: readResponse, then raiseStatus.
    virtual void recvResponse(NetBuf& msg, const std::string& decryptionKey);
    virtual void processNegotiate(NetBuf& msg, std::string& securityBlob) = 0;
    virtual void sessionSetup(NetBuf& msg, const std::string& securityBlob) = 0;
    virtual void processSessionSetup(NetBuf& msg, std::string& securityBlob, uint64_t& sessionId) = 0;
    virtual void logoff(NetBuf& msg) = 0;
    virtual void treeConnect(NetBuf& msg, const SmbParams& params) = 0;
    virtual void processTreeConnect(NetBuf& msg, uint32_t& treeId) = 0;
    virtual void treeDisconnect(NetBuf& msg, uint32_t treeId) = 0;
    // Files, print files, pipes and searches.
    virtual void create(NetBuf& msg, SmbFH& handle) = 0;
    virtual void processCreate(NetBuf& msg, SmbFH& handle) = 0;
    virtual void close(NetBuf& msg, const SmbFH& handle) = 0;
    virtual void openPrintFile(NetBuf& msg, SmbFH& handle) = 0;
    virtual void processOpenPrintFile(NetBuf& msg, SmbFH& handle) = 0;
    virtual void closePrintFile(NetBuf& msg, const SmbFH& handle) = 0;
    virtual void write(NetBuf& msg, const SmbFH& handle, const uint8_t* data, uint32_t length, uint64_t offset) = 0;
    virtual void processWrite(NetBuf& msg, uint32_t& count) = 0;
    virtual void read(NetBuf& msg, const SmbFH& handle, uint64_t offset, uint32_t length) = 0;
    virtual void processRead(NetBuf& msg, NetBuf& data, uint32_t& length) = 0;
    virtual void queryFileInfo(NetBuf& msg, const SmbFH& handle, FileInfo& info, uint32_t maxOutput) = 0;
    virtual void processQueryFileInfo(NetBuf& msg, uint32_t& dataOffset, uint32_t& dataCount) = 0;
    virtual void queryPathInfo(NetBuf& msg, const std::string& path, FileInfo& info) = 0;
    virtual void processQueryPathInfo(NetBuf& msg, uint32_t& dataOffset, uint32_t& dataCount) = 0;
    virtual void setFileInfo(NetBuf& msg, const SmbFH& handle, FileInfo& info) = 0;
    virtual uint32_t processSetInfo(NetBuf& msg) = 0;
    virtual void setPathInfo(NetBuf& msg, const std::string& path, FileInfo& info) = 0;
    virtual void queryDirectory(SMBSrchList& search, NetBuf& msg, uint32_t maxOutput) = 0;
    virtual void processQueryDirectory(NetBuf& msg, SMBSrchList& search) = 0;
    virtual void transactPipe(NetBuf& msg, const SmbFH& handle, NetBuf& request, uint32_t maxResponse) = 0;
    virtual uint32_t processTransactPipe(NetBuf& msg) = 0;
    // Dialect family: base 0, SMB1 1, SMB2 and SMB3 2.
    virtual int getProto();
    // The fields, one line each, on standard output.
    virtual void print();
    // Base: false / nothing.
    virtual bool hasRenameCmd();
    virtual void rename(NetBuf& msg, const std::string& oldName, const std::string& newName,
                        uint16_t searchAttributes);
    // Base: false.
    virtual bool sessionRequiredEncryptData();
    virtual bool treeRequiredEncryptData();
    // Base: the signing key becomes the session key; the other two keys are
    // left as they are.
    virtual void deriveKeys(const std::string& sessionKey, std::string& signingKey, std::string& encryptionKey,
                            std::string& decryptionKey);
    // Base: nothing.
    virtual void encryptData(const std::string& key, NetBuf& msg, const std::string& extra);
    virtual void decryptData(const std::string& key, NetBuf& msg);
    // Base: false.
    virtual bool isSupportedDialect(uint16_t dialect);
    virtual std::string commandName(uint16_t command) = 0;
    // commandName of the command in the message's header.
    virtual std::string commandNameOf(NetBuf& msg) = 0;
    // Validates a received message (decrypting a transform), records the
    // per-message flags, its tag and its status, and leaves the cursor at
    // the response body. The server's status is not acted on here: an
    // exchange first makes sure the answer is the one it waits for, and
    // signed.
    virtual void readResponse(NetBuf& msg, const std::string& decryptionKey) = 0;
    // Raises the status of the response readResponse read (the cursor back
    // at its body); nothing for success.
    virtual void raiseStatus(NetBuf& msg) = 0;
    // The tag of a built request (before any encryption).
    virtual MessageTag requestTag(NetBuf& msg) = 0;
    // The last response is an interim answer: the final one follows. Base:
    // false.
    virtual bool interimAnswer() const;
    // The last response is one a server may leave unsigned on a signing
    // connection: a session set-up's "more processing" leg, an interim
    // answer.
    virtual bool unsignedAnswerAllowed() const = 0;

    // Common fields (print shows them by these names).
    uint32_t m_pid;
    bool m_pathIsCaseless = true;
    bool m_supportLongName = true;
    bool m_knowExtendedAttr = true;
    bool m_pathIsDFS = false;
    bool m_mesgIsSigned = false;
    bool m_mesgIsEncrypted = false;
    // Shown by print; no codec sets it.
    bool m_async = false;
    uint16_t m_secMode = 0;
    uint32_t m_capabilities = 0;
    uint16_t m_vcNumber;
    // Of the last response read.
    MessageTag m_answerTag;
    uint32_t m_answerStatus = 0;

protected:
    SmbPacket(uint32_t pid, uint16_t vcNumber);

    // Raises SMBException with the server's status as code: the server
    // mapper's text, else "Window Errors (status=0x%x) %s" with the system's
    // text for the code.
    [[noreturn]] static void raiseServerStatus(const char* file, int line, uint32_t status);
};

}  // namespace vexo
