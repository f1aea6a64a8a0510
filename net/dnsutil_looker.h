// The DNS query client: one NSLooker asks one server (port 53, UDP or TCP)
// for A, SRV (with the directory's site-qualified names) and PTR records,
// with a list of per-attempt time-outs. BsdSocket is its socket: the
// blocking socket with the two receives a DNS exchange needs. Channel
// "dns.resolver".
//
// An NSLooker has no lock; one thread uses it at a time. It connects on the
// first exchange and stays connected until the transport changes or it is
// destroyed.
#pragma once

#include "net/bsdsockets.h"
#include "net/dnsutil_codec.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace vexo {

class BsdSocket : public BSDSockets {
public:
    // Unconnected, with the socket defaults; the payload trace is on, since
    // DNS carries no secrets and its bytes are worth seeing at TRACE.
    BsdSocket();
    ~BsdSocket() override;

    // One receive of at most recvBufSize bytes, appended to the buffer.
    // Raises TimeoutException "timeout during receive" (-2) when nothing
    // arrives within the receive time-out, NetIFException "BSDSockets::recv -
    // Failed to received data from the socket (ret=%d)!!" (the result) for 0
    // or another failure. Over UDP: exactly one datagram.
    int recv(NetBuf& buffer) override;
    // Exactly `length` bytes through BSDSockets::recv, whose exceptions pass
    // unchanged (62 time-out, 103 closed by the peer, 107 not connected).
    int recv(void* bytes, std::size_t length) override;

    // The single receive with an absolute deadline (currentTimeSecs) instead
    // of the receive time-out, so that stray datagrams cannot stretch one
    // attempt's wait. Raises as recv(NetBuf&).
    int recvUntil(NetBuf& buffer, double deadline);
};

class NSLooker {
public:
    // Codes of `status` besides the RCODE (0-15) of the accepted reply.
    static constexpr uint16_t STATUS_NONE = 0xFFFF;       // under way or none made
    static constexpr uint16_t STATUS_TIMEOUT = 0xFFFE;    // no reply, or no time-outs
    static constexpr uint16_t STATUS_TRUNCATED = 0xFFFD;  // SRV reply with TC
    static constexpr uint16_t STATUS_FAILED = 0xFFFC;     // written by the server list
    static constexpr uint16_t STATUS_BAD_NAME = 0xFFFB;   // SRV name gives no query

    // One time-out for every attempt, also the connect, send and receive
    // time-out of the socket.
    NSLooker(const std::string& server, int timeout, bool useTcp);
    // Time-outs from texts (base-10 strtol, 0 when no number starts the
    // text, zeros kept); the socket's time-outs are the first non-zero one.
    NSLooker(const std::string& server, const std::vector<std::string>& timeouts, bool useTcp);
    NSLooker(const NSLooker&) = delete;
    NSLooker& operator=(const NSLooker&) = delete;
    ~NSLooker();

    // Connect, send and receive time-out of the socket.
    void setTimeout(int seconds);
    // A different transport disconnects; the next exchange reconnects.
    void setTcp(bool tcp);
    // Exactly `count` bytes appended to the buffer, in pieces of at most the
    // socket's receive size; returns count.
    int readExact(NetBuf& buffer, int count);
    // Sends the message (a new ID every attempt) and returns the decoded
    // reply with the query's ID. The time-out list bounds the attempts: over
    // UDP the first datagram ends them (a wrong ID is dropped, no resend),
    // and each attempt's time-out bounds its whole wait; over TCP only one
    // attempt is made. Raises TimeoutException "timeout during DNS lookup"
    // (status 0xFFFE) for an empty list or UDP silence; TCP time-outs and
    // connect failures are the socket's BSDSocketsException.
    DnsMessagePtr exchange(DnsMessage& message);

    // A record of the name; null on an RCODE or no answer (DEBUG record).
    HostentPtr lookup(const std::string& name, bool recursionDesired);
    // SRV records of the name and of its site-qualified forms, appended to
    // `records` (not emptied first). Only SRV answers are taken; A records
    // of the additional section become the addresses of the records whose
    // target they name. Raises BadDataException for a name that gives no
    // query (status 0xFFFB), TryAgainException "DNS trunc, retry with tcp"
    // for a truncated reply (status 0xFFFD), IOException "DNS error looking
    // up %s" for an RCODE other than 0, 2 and 3.
    void lookupSrv(const std::string& name, bool recursionDesired, SrvRecordList& records);
    // PTR record of an IPv4 address (network byte order); the address is
    // added to the result when the answer carries none. Null on RCODE 2 or
    // 3 and on no answer; IOException for other RCODEs.
    HostentPtr lookupPtr(uint32_t address, bool recursionDesired);

    BsdSocket socket;
    bool useTcp;
    uint16_t status = STATUS_NONE;
    std::vector<int> timeouts;
    std::string server;  // dotted IPv4 text

private:
    std::shared_ptr<NetBuf> frame(const std::shared_ptr<NetBuf>& query) const;
    std::shared_ptr<NetBuf> receiveTcp();
};

using NSLookerPtr = std::shared_ptr<NSLooker>;

// One DNS-over-TCP frame: the big-endian two-byte length, then a message of
// that length. read(into, count) appends exactly count bytes or raises (the
// socket's exceptions pass unchanged).
std::shared_ptr<NetBuf> readDnsTcpFrame(const std::function<void(NetBuf& into, int count)>& read);

// The reply that one received message gives: decoded from its start; null
// when its ID is not the query's (the exchange then waits for another).
// Decoding failures raise as DnsMessage does.
DnsMessagePtr acceptDnsReply(const std::shared_ptr<NetBuf>& reply, uint16_t queryId);

// The SRV records of one reply with RCODE 0, appended to `records`: only
// type-33 answers (others are skipped with a DEBUG record); then every A
// record of the additional section adds its address to each record of
// `records` whose target equals its owner exactly.
void takeSrvAnswers(const DnsMessage& reply, SrvRecordList& records);

// The names lookupSrv asks for: a name holding "._sites." (any case) as it
// is; fewer than three labels: none; else one name per site of
// "agentrix.lookup.sites.<domain in lower case>" (or "agentrix.lookup.sites")
// as label1.label2.<site>._sites.<domain>, or the name alone without sites.
std::list<std::string> SrvQueryNames(const std::string& name);

}  // namespace vexo
