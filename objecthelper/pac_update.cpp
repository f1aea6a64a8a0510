#include "objecthelper/pac_update.h"

#include <krb5/krb5.h>

namespace vexo {

TicketHolder::~TicketHolder() { reset(nullptr, nullptr); }

void TicketHolder::reset(_krb5_context* context, _krb5_creds* creds)
{
    if (m_creds != nullptr && m_context != nullptr)
        krb5_free_creds(m_context, m_creds);
    m_context = context;
    m_creds = creds;
}

}  // namespace vexo
