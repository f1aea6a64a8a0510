// NetIF::fsm: the connection state machine the SMB client connects and sends
// through. A fixed table of actions by event and state; every failure holds
// the connection off for five minutes so that a dead server is not hammered
// by each caller in turn.
#include "net/bsdsockets.h"

#include <cerrno>
#include <cstdio>

#include "net/netclock.h"
#include "runtime/error_util.h"
#include "wire/netbuf.h"

namespace vexo {

namespace {

constexpr int kEvents = 5;
constexpr int kStates = 3;

[[noreturn]] void raiseFsmFailure(int event, int state, int result)
{
    char text[96];
    std::snprintf(text, sizeof(text), "NetIF::fsm() failure: event=%d state=%d", event, state);
    throw NetIFException(__FILE__, __LINE__, text, result);
}

}  // namespace

int NetIF::fsm(int event, NetBuf* message)
{
    using Action = int (NetIF::*)(NetBuf*);
    static constexpr Action table[kEvents][kStates] = {
        // Closed                     Connected                 HeldOff
        {&NetIF::fsmNone, &NetIF::fsmDisconnect, &NetIF::fsmDisconnectFail},          // Disconnect
        {&NetIF::fsmConnect, &NetIF::fsmNone, &NetIF::fsmRetryAfterHoldOff},          // Connect
        {&NetIF::fsmNone, &NetIF::fsmDisconnect, &NetIF::fsmDisconnect},              // Close
        {&NetIF::fsmConnectAgain, &NetIF::fsmSend, &NetIF::fsmDisconnectFail},        // Send
        {&NetIF::fsmDisconnectFail, &NetIF::fsmReceive, &NetIF::fsmDisconnectFail},   // Receive
    };
    try {
        for (;;) {
            const int ranIn = state;
            if (event < 0 || event >= kEvents || ranIn < 0 || ranIn >= kStates)
                raiseFsmFailure(event, ranIn, FSM_FAILED);
            // Looked up apart from the call: GCC 12's bounds check misreads
            // a call made straight through the table at -Og.
            const Action action = table[event][ranIn];
            const int result = (this->*action)(message);
            if (result == FSM_DONE)
                return FSM_DONE;
            if (result != FSM_AGAIN)
                raiseFsmFailure(event, ranIn, result);
        }
    } catch (const NetIFException&) {
        fsmHoldOff(message);
        throw;
    } catch (const IOException&) {
        // A reset peer is gone, not failing: the next connect may succeed.
        if (errno == ECONNRESET)
            state = Closed;
        else
            fsmHoldOff(message);
        throw;
    } catch (const SystemException&) {
        fsmHoldOff(message);
        throw;
    } catch (const Base_Exception&) {
        fsmHoldOff(message);
        throw;
    }
}

int NetIF::fsmNone(NetBuf*)
{
    return FSM_DONE;
}

int NetIF::fsmDisconnect(NetBuf*)
{
    disconnect();
    state = Closed;
    return FSM_DONE;
}

int NetIF::fsmDisconnectFail(NetBuf* message)
{
    fsmDisconnect(message);
    return FSM_FAILED;
}

int NetIF::fsmConnect(NetBuf*)
{
    // A reset connection is Closed but may still hold its descriptor.
    if (!isClosed())
        disconnect();
    connect(address, SOCK_STREAM);
    state = Connected;
    return FSM_DONE;
}

int NetIF::fsmConnectAgain(NetBuf* message)
{
    fsmConnect(message);
    return FSM_AGAIN;
}

int NetIF::fsmSend(NetBuf* message)
{
    if (message == nullptr)
        return FSM_FAILED;
    send(*message);
    return FSM_DONE;
}

int NetIF::fsmReceive(NetBuf* message)
{
    if (message == nullptr)
        return FSM_FAILED;
    recv(*message);
    return FSM_DONE;
}

int NetIF::fsmRetryAfterHoldOff(NetBuf*)
{
    if (netNow() <= holdOffUntil)
        return FSM_HELD_OFF;
    state = Closed;
    return FSM_AGAIN;
}

int NetIF::fsmHoldOff(NetBuf*)
{
    state = HeldOff;
    holdOffUntil = static_cast<int32_t>(netNow() + HOLD_OFF_SECONDS);
    return FSM_DONE;
}

}  // namespace vexo
