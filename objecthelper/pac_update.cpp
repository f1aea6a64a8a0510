#include "objecthelper/pac_update.h"

#include <krb5/krb5.h>

namespace vexo {

TicketHolder::~TicketHolder() { reset(nullptr, nullptr); }

void TicketHolder::reset(_krb5_context* context, _krb5_ticket* ticket, bool ownsContext)
{
    if (m_ticket != nullptr && m_context != nullptr)
        krb5_free_ticket(m_context, m_ticket);
    if (m_ownsContext && m_context != nullptr)
        krb5_free_context(m_context);
    m_context = context;
    m_ticket = ticket;
    m_ownsContext = ownsContext;
}

}  // namespace vexo
