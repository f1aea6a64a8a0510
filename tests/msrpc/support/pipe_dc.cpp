/*
 * Feeds the SMB requests of the client's scripted socket to a server double per connection and
 * turns the pipe traffic inside them into RPC calls. A pipe WRITE runs its PDU at once and parks
 * the reply for later READs, while an IOCTL carries request and reply in one exchange. Both go
 * through rpc(), which acknowledges a bind itself and hands a request's stub to `respond`,
 * netlogon() unless a test replaces it. Parked replies belong to one connection, but the one
 * NetlogonDc serves them all, so its credential chain runs on across connections.
 */
#include "tests/msrpc/support/pipe_dc.h"

#include <stdexcept>

#include "runtime/error_util.h"
#include "smb/client/smb2packet.h"
#include "tests/msrpc/support/scripted_transport.h"

namespace vexo::test {

namespace {

using Command = Smb2Packet::Command;
// A message's body follows its 64-byte header.
constexpr std::size_t kBody = 64;
constexpr uint8_t kRequest = 0;
constexpr uint8_t kBind = 11;
constexpr uint32_t kOpRangeError = 0x1C010002;
constexpr uint16_t kNetworkLevel = 2;
constexpr uint16_t kGenericValidation = 5;

// NetrLogonSamLogon's ReturnAuthenticator: referent, credential, timestamp.
std::string returnAuthenticator(const std::string& credential)
{
    // The referent is non-null, so the 12 bytes of the authenticator follow it: 16 bytes in all.
    return le32(0x00020000) + credential + le32(0);
}

}  // namespace

// `share` is built from `server`, so `server` has to stay declared first. `pending` is one string
// for the whole connection, not one per pipe: the next WRITE replaces what was not read.
struct PipeDc::Connection {
    std::shared_ptr<Smb2ServerDouble> server = std::make_shared<Smb2ServerDouble>();
    Smb2FileShare share{server};
    // The answer of the last request written into a pipe, for the next read.
    std::string pending;
};

PipeDc::PipeDc()
{
    respond = [this](uint16_t opnum, const std::string& stub) { return netlogon(opnum, stub); };
    script->respond = [this](const std::string& request, int connection) { return answer(request, connection); };
    // Has to be set before the first request arrives, because answer() gives this same key to each
    // new server double.
    gss->sessionKey = std::string(16, '\x5a');
}

PipeDc::~PipeDc()
{
    // A client that outlives the double finds a server that answers nothing.
    script->respond = nullptr;
}

void PipeDc::goAway()
{
    // The hook sits on the script that all connections share, so it hits open and new ones alike;
    // 104 is ECONNRESET on Linux.
    script->onSend = [] {
        throw BSDSocketsException(__FILE__, __LINE__, "BSDSockets::send - Connection reset by peer", 104);
    };
}

std::vector<std::string> PipeDc::answer(const std::string& request, int connection)
{
    std::unique_ptr<Connection>& slot = m_connections[connection];
    // Looking up an unknown connection number leaves an empty slot in the map, so the set-up below
    // runs once, on that connection's first request.
    if (!slot) {
        slot = std::make_unique<Connection>();
        Connection& c = *slot;
        c.server->sessionKey = gss->sessionKey;
        servers[connection] = c.server;
        // Each session set-up takes two GSS steps: the AP-REQ, then the
        // server's AP-REP completes it.
        gss->steps.push_back({"AP-REQ token", 1});
        gss->steps.push_back({"", 0});
        // The handler in place is copied before it is replaced, so that the new one can still pass
        // on what it does not answer itself.
        auto files = c.server->fileCommand;
        // Capturing `c` by reference holds because the Connection lives on the heap behind a
        // unique_ptr: later insertions into the map do not move it.
        c.server->fileCommand = [this, &c, files](const Smb2Seen& seen, uint32_t& status, std::string& body) {
            const std::string& m = seen.message;
            switch (seen.command) {
            case Command::CREATE: {
                // The name's offset counts from the start of the SMB2 header, so it applies to the
                // whole message and not to the body. The pipe is entered as an empty file before
                // the share's handler sees the CREATE; opening the same name again leaves the
                // entry alone.
                const std::string name = m.substr(le16At(m, kBody + 44), le16At(m, kBody + 46));
                c.share.files.emplace(name, std::string());
                ++pipesOpened;
                return files(seen, status, body);
            }
            case Command::CLOSE:
                ++pipesClosed;
                return files(seen, status, body);
            case Command::WRITE: {
                const uint32_t length = le32At(m, kBody + 4);
                // The PDU is answered here, not at the READ, so one WRITE has to carry a whole
                // PDU.
                c.pending = rpc(m.substr(le16At(m, kBody + 2), length));
                body = le16(17) + le16(0) + le32(length) + le32(0) + le32(0);
                return true;
            }
            case Command::READ: {
                // Gives out at most the length asked for and keeps the rest: a 100-byte answer
                // read with a length of 24 leaves 76 bytes for the next READ. With nothing pending
                // the data is empty.
                const std::string out = c.pending.substr(0, le32At(m, kBody + 4));
                c.pending.erase(0, out.size());
                // The data offset 0x50 is 80: the 64-byte header and the 16 fixed bytes of this
                // body.
                body = le16(17) + std::string(1, '\x50') + std::string(1, '\0') +
                       le32(static_cast<uint32_t>(out.size())) + le32(0) + le32(0) + out;
                return true;
            }
            case Command::IOCTL: {
                const std::string output = rpc(m.substr(le32At(m, kBody + 24), le32At(m, kBody + 28)));
                // Control code and file id are echoed from the request. The output starts at 112,
                // the 64-byte header plus 48 fixed bytes, and the input count is zero because no
                // input is sent back.
                body = le16(49) + le16(0) + le32(le32At(m, kBody + 4)) + m.substr(kBody + 8, 16) + le32(112) +
                       le32(0) + le32(112) + le32(static_cast<uint32_t>(output.size())) + le32(0) + le32(0) + output;
                return true;
            }
            default:
                return files(seen, status, body);
            }
        };
    }
    return slot->server->answer(request);
}

std::string PipeDc::rpc(const std::string& pdu)
{
    if (pdu.size() < 16)
        throw std::runtime_error("not an RPC PDU");
    const uint8_t type = static_cast<uint8_t>(pdu[2]);
    const uint32_t callId = le32At(pdu, 12);
    if (type == kBind) {
        ++binds;
        BindAckSpec spec;
        spec.callId = callId;
        return bindAck(spec);
    }
    if (type != kRequest || pdu.size() < 24)
        throw std::runtime_error("not a bind or a request PDU");
    const uint16_t opnum = le16At(pdu, 22);
    opnums.push_back(opnum);
    // The fragment length counts the 24 header bytes, so a length of 40 gives a 16-byte stub.
    // Everything after the header is taken as stub, which fits only requests without an
    // authentication trailer.
    const RpcAnswer answer = respond(opnum, pdu.substr(24, le16At(pdu, 8) - 24));
    // The reply repeats the request's call id and is always a single fragment: flags 0x03 mark it
    // as first and last.
    return answer.fault != 0 ? faultPdu(callId, answer.fault) : responsePdu(callId, 0x03, answer.stub);
}

// Opnums 4, 15 and 26 are the challenge and the two authenticate calls, and 2 is the logon; others
// get a fault. A logon's authenticator is checked before anything else, so a refused one uses up
// no scripted status and is not recorded in `logons`.
RpcAnswer PipeDc::netlogon(uint16_t opnum, const std::string& stub)
{
    if (opnum == 4 || opnum == 15 || opnum == 26)
        return dc.answer(opnum, stub);
    if (opnum != 2)
        return {"", kOpRangeError};
    // The authenticator, the return authenticator, then the logon level.
    StubReader r(stub);
    const auto [credential, timestamp] = readLogonAuthenticator(r);
    r.u32();
    // With the referent just read, this skips the 16 bytes of the return authenticator, which puts
    // the reader on the logon level.
    r.bytes(12);
    Logon logon;
    logon.level = r.u16();
    std::string returned(8, '\0');
    if (!dc.stepAuthenticator(credential, timestamp, returned))
        return {returnAuthenticator(std::string(8, '\0')) + std::string(8, '\0') + le32(0xC0000022), 0};
    if (!logonStatuses.empty()) {
        logon.status = logonStatuses.front();
        logonStatuses.pop_front();
    } else {
        logon.status = logonStatus;
    }
    logons.push_back(logon);
    const std::string head = returnAuthenticator(returned);
    if (logon.status != 0)
        return {head + std::string(8, '\0') + le32(logon.status), 0};
    if (logon.level == kNetworkLevel)
        // The union header, the SAM information up to the user session
        // key, the (encrypted) key, the rest left zero.
        return {head + std::string(8 + 120, '\0') + std::string(16, '\x3c') + std::string(8, '\0') + le32(0), 0};
    // Generic validation without data, authoritative.
    return {head + le16(kGenericValidation) + le16(0) + le32(0x00020000) + le32(0) + le32(0) + std::string(1, '\1') +
                std::string(3, '\0') + le32(0),
            0};
}

}  // namespace vexo::test
