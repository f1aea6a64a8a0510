// What the user helper hands the agent when it asks for a user's PAC: the
// S4U2Self ticket it gets for the user, and how the PAC is to update the
// user's object.
#pragma once

#include <cstdint>

struct _krb5_context;
struct _krb5_creds;

namespace vexo {

struct PacUpdateOptions {
    // Take the PAC without checking it with the domain controller.
    bool SkipValidation = false;
    bool updateGroups = false;
    bool updateGroupsPkinit = false;
    // 0 OP_NONE, 1 OP_UPDATE, 2 OP_DELETE, other values OP_INVALID: what
    // happens to "_MSPAMTGTExpireTime".
    uint32_t PACTktExpTimeOp = 0;
    // Seconds since the epoch.
    uint32_t tktExpTime = 0;
};

// Owns a service ticket (and the context it was made in, when handed over);
// both are released with the holder.
class TicketHolder {
public:
    TicketHolder() = default;
    ~TicketHolder();
    TicketHolder(const TicketHolder&) = delete;
    TicketHolder& operator=(const TicketHolder&) = delete;

    // Takes creds (made in context) over; a ticket held before is released.
    void reset(_krb5_context* context, _krb5_creds* creds);
    _krb5_creds* get() const noexcept { return m_creds; }

private:
    _krb5_context* m_context = nullptr;
    _krb5_creds* m_creds = nullptr;
};

}  // namespace vexo
