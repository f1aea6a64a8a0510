// The security-layer Sockbuf_IO over the SASL client's encode and decode.
#include "binding/ldapext/sasl/saslio.h"

#include <lber.h>
#include <ldap.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace lx::sasl {
namespace {

// The library's minimum buffer of the layer: reads from below come in
// pieces of this size.
constexpr std::size_t MIN_BUFFER = 4096;

struct LayerState {
    std::unique_ptr<Connection> conn;
    std::vector<unsigned char> plain;  // decoded, not yet handed up
    std::size_t plainOffset = 0;
    std::vector<unsigned char> pending;  // encoded, not yet written below
    std::size_t pendingOffset = 0;
    unsigned char readBuffer[MIN_BUFFER];

    ~LayerState()
    {
        if (!plain.empty())
            explicit_bzero(plain.data(), plain.size());
    }
};

int slSetup(Sockbuf_IO_Desc* sbiod, void* arg)
{
    sbiod->sbiod_pvt = arg;
    return 0;
}

int slRemove(Sockbuf_IO_Desc* sbiod)
{
    std::unique_ptr<LayerState> owned(static_cast<LayerState*>(sbiod->sbiod_pvt));
    sbiod->sbiod_pvt = nullptr;
    return 0;
}

int slCtrl(Sockbuf_IO_Desc* sbiod, int opt, void* arg)
{
    auto* state = static_cast<LayerState*>(sbiod->sbiod_pvt);
    if (opt == SB_OPT_SASL_SSF) {
        if (arg != nullptr)
            *static_cast<int*>(arg) = state->conn->ssf;
        return 1;
    }
    if (opt == LBER_SB_OPT_DATA_READY && state->plainOffset < state->plain.size())
        return 1;
    // Unknown options reach only the top layer: pass every one down.
    return LBER_SBIOD_CTRL_NEXT(sbiod, opt, arg);
}

ber_slen_t slRead(Sockbuf_IO_Desc* sbiod, void* buf, ber_len_t len)
{
    auto* state = static_cast<LayerState*>(sbiod->sbiod_pvt);
    while (state->plainOffset >= state->plain.size()) {
        const ber_slen_t got = LBER_SBIOD_READ_NEXT(sbiod, state->readBuffer, sizeof state->readBuffer);
        if (got <= 0)
            return got;
        const unsigned char* out = nullptr;
        unsigned outlen = 0;
        if (sasl_decode(state->conn.get(), state->readBuffer, static_cast<unsigned>(got), &out, &outlen) != SASL_OK) {
            // A broken security layer is a broken connection.
            errno = EIO;
            return -1;
        }
        if (!state->plain.empty())
            explicit_bzero(state->plain.data(), state->plain.size());
        state->plain.assign(out, out + outlen);
        state->plainOffset = 0;
    }
    const std::size_t n = std::min<std::size_t>(len, state->plain.size() - state->plainOffset);
    std::memcpy(buf, state->plain.data() + state->plainOffset, n);
    state->plainOffset += n;
    return static_cast<ber_slen_t>(n);
}

// Writes what is pending below; 0 when all of it went, -1 otherwise.
int flushPending(Sockbuf_IO_Desc* sbiod, LayerState& state)
{
    while (state.pendingOffset < state.pending.size()) {
        const ber_slen_t put = LBER_SBIOD_WRITE_NEXT(sbiod, state.pending.data() + state.pendingOffset,
                                                     state.pending.size() - state.pendingOffset);
        if (put <= 0) {
            if (put == 0)
                errno = EWOULDBLOCK;
            return -1;
        }
        state.pendingOffset += static_cast<std::size_t>(put);
    }
    state.pending.clear();
    state.pendingOffset = 0;
    return 0;
}

ber_slen_t slWrite(Sockbuf_IO_Desc* sbiod, void* buf, ber_len_t len)
{
    auto* state = static_cast<LayerState*>(sbiod->sbiod_pvt);
    if (flushPending(sbiod, *state) != 0)
        return -1;
    // One packet carries at most the negotiated maximum; the caller writes
    // the rest again.
    const unsigned chunk = static_cast<unsigned>(std::min<ber_len_t>(len, state->conn->maxOutput));
    const unsigned char* out = nullptr;
    unsigned outlen = 0;
    if (sasl_encode(state->conn.get(), static_cast<const unsigned char*>(buf), chunk, &out, &outlen) != SASL_OK) {
        errno = EIO;
        return -1;
    }
    state->pending.assign(out, out + outlen);
    state->pendingOffset = 0;
    // Once encoded, the chunk counts as written: what the socket did not take
    // goes out before the next write.
    if (flushPending(sbiod, *state) != 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        return -1;
    return static_cast<ber_slen_t>(chunk);
}

int slClose(Sockbuf_IO_Desc* /*sbiod*/)
{
    return 0;
}

Sockbuf_IO layerIO = {slSetup, slRemove, slCtrl, slRead, slWrite, slClose};

Sockbuf* handleSockbuf(LDAP* ld)
{
    Sockbuf* sb = nullptr;
    if (ld == nullptr || ldap_get_option(ld, LDAP_OPT_SOCKBUF, &sb) != LDAP_OPT_SUCCESS)
        return nullptr;
    return sb;
}

}  // namespace

int installLayer(LDAP* ld, std::unique_ptr<Connection> conn)
{
    Sockbuf* sb = handleSockbuf(ld);
    if (sb == nullptr)
        return -1;
    removeLayer(ld);
    auto state = std::make_unique<LayerState>();
    state->conn = std::move(conn);
    if (ber_sockbuf_add_io(sb, &layerIO, LBER_SBIOD_LEVEL_APPLICATION, state.get()) != 0)
        return -1;
    state.release();  // the layer's remove frees it
    return 0;
}

void removeLayer(LDAP* ld)
{
    Sockbuf* sb = handleSockbuf(ld);
    if (sb != nullptr && ber_sockbuf_ctrl(sb, LBER_SB_OPT_HAS_IO, &layerIO) > 0)
        ber_sockbuf_remove_io(sb, &layerIO, LBER_SBIOD_LEVEL_APPLICATION);
}

int installedSsf(LDAP* ld)
{
    Sockbuf* sb = handleSockbuf(ld);
    int ssf = 0;
    if (sb != nullptr && ber_sockbuf_ctrl(sb, LBER_SB_OPT_HAS_IO, &layerIO) > 0)
        ber_sockbuf_ctrl(sb, SB_OPT_SASL_SSF, &ssf);
    return ssf;
}

}  // namespace lx::sasl
