// Credentials made up by a test (no KDC): a TGT or service ticket of a
// client with a chosen end time, key and ticket bytes.
#pragma once

#include <krb5.h>

#include <cstring>
#include <ctime>
#include <string>

namespace vexo::test {

class CraftedCreds {
public:
    // server "" makes krbtgt/REALM@REALM; serverRealm "" is the realm.
    CraftedCreds(krb5_context context, const std::string& client, const std::string& realm, time_t endtime,
                 const std::string& server = "", const std::string& serverRealm = "",
                 krb5_enctype enctype = ENCTYPE_AES256_CTS_HMAC_SHA1_96)
        : m_context(context)
    {
        std::string sr = serverRealm.empty() ? realm : serverRealm;
        krb5_build_principal(context, &creds.client, realm.size(), realm.c_str(), client.c_str(), nullptr);
        if (server.empty())
            krb5_build_principal(context, &creds.server, sr.size(), sr.c_str(), "krbtgt", sr.c_str(), nullptr);
        else
            krb5_build_principal(context, &creds.server, sr.size(), sr.c_str(), server.c_str(), nullptr);
        creds.keyblock.enctype = enctype;
        creds.keyblock.length = 32;
        creds.keyblock.contents = static_cast<krb5_octet*>(std::malloc(32));
        std::memset(creds.keyblock.contents, 0x42, 32);
        creds.times.authtime = static_cast<krb5_timestamp>(endtime - 3600);
        creds.times.starttime = creds.times.authtime;
        creds.times.endtime = static_cast<krb5_timestamp>(endtime);
        creds.times.renew_till = 0;
        creds.ticket_flags = TKT_FLG_INITIAL | TKT_FLG_FORWARDABLE;
        static const char ticket[] = "crafted-ticket-bytes";
        creds.ticket.length = sizeof(ticket) - 1;
        creds.ticket.data = static_cast<char*>(std::malloc(creds.ticket.length));
        std::memcpy(creds.ticket.data, ticket, creds.ticket.length);
    }
    ~CraftedCreds() { krb5_free_cred_contents(m_context, &creds); }
    CraftedCreds(const CraftedCreds&) = delete;
    CraftedCreds& operator=(const CraftedCreds&) = delete;

    krb5_creds creds{};

private:
    krb5_context m_context;
};

// A cache (by full name) initialised for `client`@realm holding three
// service tickets, the contents a store must replace.
inline void writeThreeTicketCache(krb5_context context, const std::string& name, const std::string& client,
                                  const std::string& realm, time_t end)
{
    CraftedCreds first(context, client, realm, end);
    krb5_ccache cache = nullptr;
    if (krb5_cc_resolve(context, name.c_str(), &cache) != 0)
        return;
    (void)krb5_cc_initialize(context, cache, first.creds.client);
    for (const char* service : {"a", "b", "c"}) {
        CraftedCreds ticket(context, client, realm, end, service);
        (void)krb5_cc_store_cred(context, cache, &ticket.creds);
    }
    krb5_cc_close(context, cache);
}

}  // namespace vexo::test
