// What the user helper hands the agent when it asks for a user's PAC: the
// S4U2Self ticket it gets for the user, and how the PAC is to update the
// user's object.
#pragma once

#include <cstdint>

struct _krb5_context;
struct _krb5_ticket;

namespace vexo {

// What a PAC update does with "_MSPAMTGTExpireTime".
inline constexpr uint32_t OP_NONE = 0;
inline constexpr uint32_t OP_UPDATE = 1;
inline constexpr uint32_t OP_DELETE = 2;

struct PacUpdateOptions {
    // Take the PAC without checking it with the domain controller.
    bool SkipValidation = false;
    bool updateGroups = false;
    bool updateGroupsPkinit = false;
    // 0 OP_NONE, 1 OP_UPDATE, 2 OP_DELETE, other values OP_INVALID: what
    // happens to "_MSPAMTGTExpireTime".
    uint32_t PACTktExpTimeOp = 0;
    // End of the ticket the PAC came from, seconds since the epoch (0:
    // unknown), kept as the Kerberos library's unsigned 32-bit timestamp.
    uint32_t tktExpTime = 0;
};

// A Kerberos timestamp as 64 bits, read as unsigned (valid past 2038).
inline int64_t ticketEndTime(int32_t endTime) { return static_cast<int64_t>(static_cast<uint32_t>(endTime)); }

// Owns a decoded service ticket (its encrypted part decrypted), released
// with krb5_free_ticket in the context it came with; the context itself is
// released too when the holder was given it to own.
class TicketHolder {
public:
    TicketHolder() = default;
    ~TicketHolder();
    TicketHolder(const TicketHolder&) = delete;
    TicketHolder& operator=(const TicketHolder&) = delete;

    // Takes ticket (made in context) over; what was held before is
    // released.
    void reset(_krb5_context* context, _krb5_ticket* ticket, bool ownsContext = false);
    _krb5_ticket* get() const noexcept { return m_ticket; }
    _krb5_context* context() const noexcept { return m_context; }

private:
    _krb5_context* m_context = nullptr;
    _krb5_ticket* m_ticket = nullptr;
    bool m_ownsContext = false;
};

}  // namespace vexo
