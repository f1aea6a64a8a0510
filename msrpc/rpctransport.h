// The byte transport of the RPC client (RPCTransport) and its one
// implementation over an SMB named pipe of IPC$ (SMBRPCTransport): whole
// PDUs written, read and exchanged through the SMB client's file API.
// No lock: the session that owns a transport serialises its use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vexo {

class NetBuf;
class SMBClient;
class SmbFH;

class RPCTransport {
public:
    RPCTransport() = default;
    RPCTransport(const RPCTransport&) = delete;
    RPCTransport& operator=(const RPCTransport&) = delete;
    virtual ~RPCTransport();

    virtual void connect(const std::string& endpoint) = 0;
    virtual void connect(const std::string& host, uint16_t port) = 0;
    virtual void close() = 0;
    // The request out and the first response PDU back, at most maxResponse
    // bytes of it; response holds the PDU from offset 0.
    virtual void transact(NetBuf& request, NetBuf& response, uint16_t maxResponse) = 0;
    // The buffer's data from its start as one PDU.
    virtual void write(NetBuf& buffer) = 0;
    // One PDU into the buffer, cursor at its start.
    virtual void read(NetBuf& buffer) = 0;
    virtual void bind(const std::string& endpoint);
    virtual void unbind();
    virtual uint16_t getMaxXmitFragSize() const;
    virtual void setMaxXmitFragSize(uint16_t size);
    virtual uint16_t getMaxRecvFragSize() const;
    virtual void setMaxRecvFragSize(uint16_t size);
    virtual uint32_t protocolId() const = 0;
    virtual std::string providerName() const = 0;

protected:
    uint16_t m_maxXmitFragSize = 0;
    uint16_t m_maxRecvFragSize = 0;
};

class SMBRPCTransport : public RPCTransport {
public:
    // The open parameters of every RPC pipe.
    static constexpr uint32_t PIPE_DISPOSITION = 1;
    static constexpr uint32_t PIPE_ACCESS = 0x2019F;
    static constexpr uint32_t PIPE_OPTIONS = 0x400040;
    static constexpr uint32_t PIPE_SHARE = 3;
    static constexpr uint32_t PIPE_IMPERSONATION = 2;
    // The DCE tower's named-pipe protocol id.
    static constexpr uint32_t PROTOCOL_NAMED_PIPE = 15;
    // SMB header and read-request overhead taken off the write size.
    static constexpr uint32_t READ_OVERHEAD = 76;
    // The largest SMB message a pipe read asks for.
    static constexpr uint32_t MAX_READ_MESSAGE = 65536;

    explicit SMBRPCTransport(std::shared_ptr<SMBClient> client);
    ~SMBRPCTransport() override;

    // Both reconnect the SMB client; the arguments are not used.
    void connect(const std::string& endpoint) override;
    void connect(const std::string& host, uint16_t port) override;
    // Closes the handle (if any), then disconnects the SMB client.
    void close() override;
    void transact(NetBuf& request, NetBuf& response, uint16_t maxResponse) override;
    void write(NetBuf& buffer) override;
    // At most (write size, no more than 65536) - 76 bytes, remembered as the
    // receive fragment size.
    void read(NetBuf& buffer) override;
    uint32_t protocolId() const override;
    std::string providerName() const override;

    void setPipeHandle(std::shared_ptr<SmbFH> handle);
    const std::shared_ptr<SmbFH>& pipeHandle() const { return m_fh; }
    // Reconnects, opens the pipe afresh, writes the request and reads one PDU.
    void openPipe(const std::string& pipeName, NetBuf& request, NetBuf& response);

private:
    const std::shared_ptr<SmbFH>& requireHandle() const;

    std::shared_ptr<SMBClient> m_client;
    std::shared_ptr<SmbFH> m_fh;
};

}  // namespace vexo
