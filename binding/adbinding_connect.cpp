// ADBinding: connecting to one controller (handle, root DSE, domain check,
// controls, SASL GSSAPI bind, audit events, mixed mode).
// (Skeleton: filled in by the connection work.)
#include "binding/adbinding.h"

void ADBinding::connectAndAuthenticate(const vexo::SrvEntry& /*entry*/, int /*port*/, int /*serviceType*/)
{
    throw LDAPException(__FILE__, __LINE__, "not connected", -1);
}

void ADBinding::connectToServer(const vexo::SrvEntry& /*entry*/, int /*port*/)
{
    throw LDAPException(__FILE__, __LINE__, "not connected", -1);
}

void ADBinding::kerbAuthenticate()
{
    throw LDAPException(__FILE__, __LINE__, "not connected", -1);
}

void ADBinding::storePasswordCredentials(krb5_context /*context*/)
{
}
