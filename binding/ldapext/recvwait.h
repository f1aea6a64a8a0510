// Receive time-outs on the library's socket buffers: a Sockbuf_IO layer just
// above the provider (TCP or our datagram provider) that waits for the
// socket to become readable for at most the buffer's receive time-out before
// each read, so a server that stops in the middle of a response ends the
// request instead of holding the caller for ever. Its writes to a TCP or
// "ldapi" socket never raise SIGPIPE: a server gone is an EPIPE error.
#pragma once

#include <lber.h>

#include <cstdint>

typedef struct ldap LDAP;

namespace lx {

// Added socket-buffer options (ber_sockbuf_ctrl), struct timeval*.
inline constexpr int SB_OPT_GET_TIMEOUT = 16;  // copies the time-out out (null accepted)
inline constexpr int SB_OPT_SET_TIMEOUT = 17;  // null: no limit
// Seconds meaning "no limit".
inline constexpr std::int64_t RECV_NO_LIMIT = 2147483647;

// The layer's level: above the provider, below TLS and the SASL layer.
inline constexpr int RECV_WAIT_LEVEL = LBER_SBIOD_LEVEL_PROVIDER + 1;

// The layer itself, for tests that push it over a provider of their own.
extern Sockbuf_IO recvWaitIO;

// Pushes the layer on sb for handle ld (which may be null: the time-out is
// then only what options 16/17 set). Time-out 0/0 until set. 0 on success.
int pushRecvWait(Sockbuf* sb, LDAP* ld);

// Copies the handle's network time-out, when it has one, to sb (option 17).
// Returns ldap_get_option's result.
int setRecvTimeoutFromNetwork(LDAP* ld, Sockbuf* sb);

// Puts the handle's connection callback on ld: every connection the library
// opens for it gets the layer and the network time-out; an "ldapi" one gets
// only the layer's writes. 0 on success.
int installRecvWait(LDAP* ld);

// ber_flatten without the copy: *out points into the element's buffer, which
// the caller then owns (ber_free(ber, 1) leaves it alone). -1 for a null
// argument or a failure.
int fast_ber_flatten(BerElement* ber, struct berval** out);

}  // namespace lx
