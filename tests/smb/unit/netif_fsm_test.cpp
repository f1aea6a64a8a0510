// NetIF::fsm over a socket double: every cell of the event x state table,
// the order in which failures are caught, and the hold-off on the network
// clock (shifted, never waited for).
#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

#include "net/netclock.h"
#include "runtime/error_util.h"
#include "tests/smb/support/socket_double.h"
#include "wire/netbuf.h"

namespace {

using vexo::NetIF;
using vexo::test::SocketDouble;
using Calls = std::vector<std::string>;

// Puts the network clock back however a test ends.
class FsmClock : public testing::Test {
protected:
    // The offset outlives the test body, and TearDown runs even after a failed ASSERT has left it.
    // A leftover shift would move the deadlines of later tests.
    void TearDown() override { vexo::setNetClockOffset(0); }
};

// A double in the given state; a HeldOff one is held for another 100 s.
void putInState(SocketDouble& socket, int state)
{
    socket.state = state;
    // The descriptor counts as open just for Connected, so the Closed cells start with nothing to
    // drop.
    socket.open = state == NetIF::Connected;
    // 100 is well short of the 300 a failure sets, so the test can tell a renewed hold-off from
    // this one: at clock 1000 this gives 1100, a renewed one 1300.
    if (state == NetIF::HeldOff)
        socket.holdOffUntil = static_cast<int32_t>(vexo::netNow() + 100);
}

struct FsmCell {
    // The name also becomes the last part of the test's name, so it must be unique in the table
    // and made of letters, digits or underscores.
    const char* name;
    int event;
    int state;
    int code;  // 0: done; otherwise the NetIFException code
    int stateAfter;
    // The complete log of the double in order; an empty list means the socket must not be touched.
    Calls calls;
};

// Failure output names the row.
void PrintTo(const FsmCell& row, std::ostream* out)
{
    *out << row.name;
}

// WithParamInterface is used because TestWithParam would bring in a second testing::Test base next
// to the one from FsmClock.
class FsmCells : public FsmClock, public testing::WithParamInterface<FsmCell> {};

TEST_P(FsmCells, StateCallsAndResult)
{
    const FsmCell& cell = GetParam();
    SocketDouble socket;
    putInState(socket, cell.state);
    vexo::NetBuf message;
    // The 80 bytes reappear as "send 80" in the table. The message is passed for every event,
    // including those that send nothing.
    message.putFill(0x5A, 80);

    // The clock is read on both sides of the call. The deadline is taken from some moment in
    // between, so it lies from before + 300 to after + 300 even when a second ticks over.
    const time_t before = vexo::netNow();
    if (cell.code == 0) {
        EXPECT_EQ(socket.fsm(cell.event, &message), 0);
    } else {
        try {
            socket.fsm(cell.event, &message);
            ADD_FAILURE() << "no failure";
        } catch (const vexo::NetIFException& e) {
            EXPECT_EQ(e.rc(), cell.code);
            // The text names the state the machine was in when called, not the one it ends in:
            // ReceiveClosed reports Closed although it leaves HeldOff.
            EXPECT_EQ(std::string(e.what()), "NetIF::fsm() failure: event=" + std::to_string(cell.event) +
                                                 " state=" + std::to_string(cell.state));
        }
    }
    const time_t after = vexo::netNow();
    EXPECT_EQ(socket.state, cell.stateAfter);
    EXPECT_EQ(socket.calls, cell.calls);
    // This covers refused connects too: ConnectHeldOff touches nothing, yet its deadline moves on.
    if (cell.stateAfter == NetIF::HeldOff) {
        // Every failure starts the five minutes again.
        EXPECT_GE(socket.holdOffUntil, before + 300);
        EXPECT_LE(socket.holdOffUntil, after + 300);
    }
}

// Each of the five events meets each of the three states. Code 1005 marks a connect refused by the
// hold-off, which makes no call; the other failing cells give 1004 after a disconnect. Close is
// the one event here that leads out of HeldOff before the deadline.
INSTANTIATE_TEST_SUITE_P(
    Table, FsmCells,
    testing::Values(
        FsmCell{"DisconnectClosed", NetIF::Disconnect, NetIF::Closed, 0, NetIF::Closed, {}},
        FsmCell{"DisconnectConnected", NetIF::Disconnect, NetIF::Connected, 0, NetIF::Closed, {"disconnect"}},
        FsmCell{"DisconnectHeldOff", NetIF::Disconnect, NetIF::HeldOff, 1004, NetIF::HeldOff, {"disconnect"}},
        FsmCell{"ConnectClosed", NetIF::Connect, NetIF::Closed, 0, NetIF::Connected, {"connect"}},
        FsmCell{"ConnectConnected", NetIF::Connect, NetIF::Connected, 0, NetIF::Connected, {}},
        FsmCell{"ConnectHeldOff", NetIF::Connect, NetIF::HeldOff, 1005, NetIF::HeldOff, {}},
        FsmCell{"CloseClosed", NetIF::Close, NetIF::Closed, 0, NetIF::Closed, {}},
        FsmCell{"CloseConnected", NetIF::Close, NetIF::Connected, 0, NetIF::Closed, {"disconnect"}},
        FsmCell{"CloseHeldOff", NetIF::Close, NetIF::HeldOff, 0, NetIF::Closed, {"disconnect"}},
        // A request on a closed socket connects it and is sent.
        FsmCell{"SendClosed", NetIF::Send, NetIF::Closed, 0, NetIF::Connected, {"connect", "send 80"}},
        FsmCell{"SendConnected", NetIF::Send, NetIF::Connected, 0, NetIF::Connected, {"send 80"}},
        FsmCell{"SendHeldOff", NetIF::Send, NetIF::HeldOff, 1004, NetIF::HeldOff, {"disconnect"}},
        FsmCell{"ReceiveClosed", NetIF::Receive, NetIF::Closed, 1004, NetIF::HeldOff, {"disconnect"}},
        FsmCell{"ReceiveConnected", NetIF::Receive, NetIF::Connected, 0, NetIF::Connected, {"receive"}},
        FsmCell{"ReceiveHeldOff", NetIF::Receive, NetIF::HeldOff, 1004, NetIF::HeldOff, {"disconnect"}}),
    [](const testing::TestParamInfo<FsmCell>& info) { return std::string(info.param.name); });

TEST_F(FsmClock, HoldOffRefusesConnectsUntilItsDeadline)
{
    SocketDouble socket;
    socket.onConnect = [] {
        throw vexo::BSDSocketsException(__FILE__, __LINE__, "BSDSockets::connect - connection to 10.0.0.1 failed.",
                                        ECONNREFUSED);
    };
    // The caller gets the socket's own exception, not a NetIFException; the machine just records
    // the hold-off on the way.
    EXPECT_THROW(socket.fsm(NetIF::Connect, nullptr), vexo::BSDSocketsException);
    EXPECT_EQ(socket.state, NetIF::HeldOff);
    const int32_t first = socket.holdOffUntil;
    // 299 rather than 300, since the clock may tick between the two readings: a deadline of 1300
    // set at 1000 still passes when netNow() gives 1001.
    EXPECT_GE(first, vexo::netNow() + 299);

    // 299 s on: refused without touching the socket, and held again.
    socket.onConnect = nullptr;
    // The offset is a total, not a step. A connect would succeed by now, so a failure can come
    // only from the hold-off.
    vexo::setNetClockOffset(299);
    try {
        socket.fsm(NetIF::Connect, nullptr);
        ADD_FAILURE() << "connected while held off";
    } catch (const vexo::NetIFException& e) {
        EXPECT_EQ(e.rc(), 1005);
        EXPECT_STREQ(e.what(), "NetIF::fsm() failure: event=1 state=2");
    }
    // The one entry is the first, failed attempt.
    EXPECT_EQ(socket.calls, (Calls{"connect"}));
    EXPECT_EQ(socket.state, NetIF::HeldOff);
    // With the first attempt at T, the deadline was T + 300; the refusal at T + 299 moves it to T
    // + 599. The next try at T + 600 is therefore just past it.
    EXPECT_GE(socket.holdOffUntil, first + 299);

    // 301 s after that: the same call connects.
    vexo::setNetClockOffset(299 + 301);
    EXPECT_EQ(socket.fsm(NetIF::Connect, nullptr), 0);
    EXPECT_EQ(socket.state, NetIF::Connected);
    EXPECT_EQ(socket.calls, (Calls{"connect", "connect"}));
}

// How each kind of failure inside an action leaves the machine.
struct FsmFailure {
    // The name is more than a label: the test compares it with the type it catches, so renaming a
    // row makes it fail.
    const char* name;
    std::function<void()> raise;
    int stateAfter;
    bool heldOff;
};

// Failure output names the row.
void PrintTo(const FsmFailure& row, std::ostream* out)
{
    *out << row.name;
}

class FsmFailures : public FsmClock, public testing::WithParamInterface<FsmFailure> {};

TEST_P(FsmFailures, StateAfterwardsAndTheSameExceptionPassedOn)
{
    const FsmFailure& failure = GetParam();
    SocketDouble socket;
    // Connected lets Send run straight away, so the exception comes out of the send action itself.
    putInState(socket, NetIF::Connected);
    socket.onSend = failure.raise;
    vexo::NetBuf message;
    message.putFill(1, 10);
    bool passedOn = false;
    // The first handler that fits wins, and each compares its type with the row's name. An
    // exception turned into another type lands in the wrong handler and leaves passedOn false.
    try {
        socket.fsm(NetIF::Send, &message);
    } catch (const vexo::IOException&) {
        // A prefix match, as two rows raise this type: IOExceptionReset and IOExceptionOther.
        passedOn = std::string(failure.name).find("IOException") == 0;
    } catch (const vexo::SystemException&) {
        passedOn = std::string(failure.name) == "SystemException";
    } catch (const vexo::BSDSocketsException&) {
        passedOn = std::string(failure.name) == "BSDSocketsException";
    } catch (const std::runtime_error&) {
        passedOn = std::string(failure.name) == "RuntimeError";
    }
    EXPECT_TRUE(passedOn);
    EXPECT_EQ(socket.state, failure.stateAfter);
    // The double starts with no deadline, so any value but 0 means that this failure set one.
    EXPECT_EQ(socket.holdOffUntil != 0, failure.heldOff);
}

// The exception is made first and errno set after: making one may log.
template <typename E>
std::function<void()> raiseWithErrno(int code)
{
    // The code is captured by value because the table keeps the function long after raiseWithErrno
    // has returned.
    return [code] {
        E e(__FILE__, __LINE__, "send failed", code);
        errno = code;
        throw e;
    };
}

// The type decides as well as the code: ECONNRESET closes when it comes as an IOException but
// holds off when it comes as a BSDSocketsException.
INSTANTIATE_TEST_SUITE_P(
    CatchOrder, FsmFailures,
    testing::Values(
        // A reset peer closes the connection without holding it off.
        FsmFailure{"IOExceptionReset", raiseWithErrno<vexo::IOException>(ECONNRESET), NetIF::Closed, false},
        FsmFailure{"IOExceptionOther", raiseWithErrno<vexo::IOException>(EPIPE), NetIF::HeldOff, true},
        FsmFailure{"SystemException", raiseWithErrno<vexo::SystemException>(ENOMEM), NetIF::HeldOff, true},
        FsmFailure{"BSDSocketsException", raiseWithErrno<vexo::BSDSocketsException>(ECONNRESET), NetIF::HeldOff,
                   true},
        // Outside the library's family: nothing changes.
        FsmFailure{"RuntimeError", [] { throw std::runtime_error("not ours"); }, NetIF::Connected, false}),
    [](const testing::TestParamInfo<FsmFailure>& info) { return std::string(info.param.name); });

TEST_F(FsmClock, ReconnectsAndSendsAfterAPeerReset)
{
    SocketDouble socket;
    putInState(socket, NetIF::Connected);
    socket.onSend = raiseWithErrno<vexo::IOException>(ECONNRESET);
    vexo::NetBuf message;
    message.putFill(7, 12);
    EXPECT_THROW(socket.fsm(NetIF::Send, &message), vexo::IOException);
    ASSERT_EQ(socket.state, NetIF::Closed);

    // The next request drops the dead descriptor, connects, and goes out.
    socket.onSend = nullptr;
    // The log is emptied so that the list below holds the second request alone.
    socket.calls.clear();
    EXPECT_EQ(socket.fsm(NetIF::Send, &message), 0);
    // Unlike the SendClosed cell, this one starts with a disconnect: the state is Closed, but the
    // descriptor from before the reset is still there.
    EXPECT_EQ(socket.calls, (Calls{"disconnect", "connect", "send 12"}));
    EXPECT_EQ(socket.state, NetIF::Connected);
    // One entry, so the send that failed recorded no data and the message went out once.
    ASSERT_EQ(socket.sent.size(), 1u);
    EXPECT_EQ(socket.sent[0], std::string(12, '\x07'));
}

TEST_F(FsmClock, AnEventOutsideTheTableFails)
{
    SocketDouble socket;
    try {
        // An unknown event ends like an impossible cell, with code 1004 and a hold-off, but
        // without the disconnect those cells make.
        socket.fsm(5, nullptr);
        ADD_FAILURE() << "event 5 ran";
    } catch (const vexo::NetIFException& e) {
        EXPECT_EQ(e.rc(), 1004);
        EXPECT_STREQ(e.what(), "NetIF::fsm() failure: event=5 state=0");
    }
    EXPECT_EQ(socket.state, NetIF::HeldOff);
    EXPECT_TRUE(socket.calls.empty());
}

}  // namespace
