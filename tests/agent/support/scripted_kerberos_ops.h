// A scripted double of the agent's Kerberos and binding interface: every
// call is logged with its arguments, answers come from the test's script,
// credentials carry a ticket encoded with the scripted key version, and
// the bindings the agent builds are directory doubles over the test's
// scripted directory.
#pragma once

#include <krb5/krb5.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/agent_kerberos_ops.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "tests/cache/support/directory_double.h"

namespace vexo::test {

// DER of a Kerberos Ticket for sname@realm whose encrypted part names kvno.
inline std::string encodeTicket(const std::string& realm, const std::string& sname, unsigned kvno)
{
    auto length = [](size_t n) {
        std::string out;
        if (n < 128) {
            out.push_back(static_cast<char>(n));
            return out;
        }
        std::string bytes;
        for (; n > 0; n >>= 8)
            bytes.insert(bytes.begin(), static_cast<char>(n & 0xff));
        out.push_back(static_cast<char>(0x80 | bytes.size()));
        return out + bytes;
    };
    auto tlv = [&](unsigned char tag, const std::string& content) {
        return std::string(1, static_cast<char>(tag)) + length(content.size()) + content;
    };
    auto integer = [&](unsigned value) {
        std::string bytes;
        do {
            bytes.insert(bytes.begin(), static_cast<char>(value & 0xff));
            value >>= 8;
        } while (value > 0);
        if ((static_cast<unsigned char>(bytes[0]) & 0x80) != 0)
            bytes.insert(bytes.begin(), '\0');
        return tlv(0x02, bytes);
    };
    const std::string name = tlv(0x30, tlv(0xa0, integer(2)) + tlv(0xa1, tlv(0x30, tlv(0x1b, sname))));
    const std::string encrypted =
        tlv(0x30, tlv(0xa0, integer(18)) + tlv(0xa1, integer(kvno)) + tlv(0xa2, tlv(0x04, std::string(32, 'x'))));
    return tlv(0x61, tlv(0x30, tlv(0xa0, integer(5)) + tlv(0xa1, tlv(0x1b, realm)) + tlv(0xa2, name) +
                                     tlv(0xa3, encrypted)));
}

// Fills creds with a ticket of that key version (malloc'd, as the library
// frees it).
inline void fillCreds(krb5_creds* creds, unsigned kvno)
{
    const std::string ticket = encodeTicket("VEXO.TEST", "client$", kvno);
    creds->ticket.data = static_cast<char*>(std::malloc(ticket.size()));
    std::memcpy(creds->ticket.data, ticket.data(), ticket.size());
    creds->ticket.length = static_cast<unsigned int>(ticket.size());
}

struct OpsCall {
    std::string operation;
    std::string name;      // account, principal or domain
    std::string password;  // the password handed over
    std::string service;   // service asked for, or the SPNs joined by ","
    unsigned kvno = 0;
    bool desOnly = false;
    std::string server;    // a binding's server
};

class ScriptedKerberosOps : public AgentKerberosOps {
public:
    explicit ScriptedKerberosOps(std::shared_ptr<Directory> directory) : m_directory(std::move(directory)) {}

    // What the next password exchange raises (none: success).
    std::deque<std::function<void()>> exchange;
    // Codes of the next verifications (none left: 0).
    std::deque<int> verify;
    // Code of the reset account's initial credentials.
    int resetCode = 0;
    unsigned kvno = 7;
    // What the keytab write and the machine credentials raise.
    std::function<void()> keytabFailure;
    std::function<void()> machineFailure;
    // Run when the agent builds a binding of its own.
    std::function<void()> onMakeBinding;

    std::vector<OpsCall> calls()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_calls;
    }
    std::vector<std::string> operations()
    {
        std::vector<std::string> out;
        for (const OpsCall& call : calls())
            out.push_back(call.operation);
        return out;
    }

    void changePassword(krb5_context, krb5_creds* credentials, const std::string& newPassword) override
    {
        record({"changePassword", "", newPassword, credentials->ticket.length > 0 ? "ticket" : "none", 0, false, ""});
        std::function<void()> outcome;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (!exchange.empty()) {
                outcome = exchange.front();
                exchange.pop_front();
            }
        }
        if (outcome)
            outcome();
    }
    int credentialsByName(krb5_context, const std::string& name, const std::string& password, krb5_creds* creds,
                          const char* service, krb5_deltat) override
    {
        const std::string asked = service != nullptr ? service : "";
        record({"credentialsByName", name, password, asked, 0, false, ""});
        int code = 0;
        if (asked == "kadmin/changepw") {
            code = resetCode;
        } else {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (!verify.empty()) {
                code = verify.front();
                verify.pop_front();
            }
        }
        if (code == 0)
            fillCreds(creds, kvno);
        return code;
    }
    void writeKeytab(krb5_context, const krb5_data* password, krb5_principal, const std::vector<std::string>& spnList,
                     const std::string& computerName, unsigned int keyVersion, const std::vector<int>&, bool desOnly,
                     const std::string& keytabFile, const std::string& account, unsigned int) override
    {
        OpsCall call{"writeKeytab", computerName, std::string(password->data, password->length),
                     joinList(std::list<std::string>(spnList.begin(), spnList.end()), ","), keyVersion, desOnly, keytabFile + "|" + account};
        record(call);
        if (keytabFailure)
            keytabFailure();
    }
    time_t storeMachineCreds(krb5_context, const std::string& cacheName, krb5_principal, krb5_deltat) override
    {
        record({"storeMachineCreds", cacheName, "", "", 0, false, ""});
        if (machineFailure)
            machineFailure();
        return std::time(nullptr) + 3600;
    }
    std::unique_ptr<ADBinding> makeBinding(const std::string& domain, const std::string&, KerberosContext*, bool gc,
                                           const std::string& server, const std::string&) override
    {
        record({"makeBinding", domain, "", gc ? "gc" : "", 0, false, server});
        if (onMakeBinding)
            onMakeBinding();
        return std::make_unique<DirectoryBinding>(m_directory, domain, gc, server.empty() ? "dc1.vexo.test" : server);
    }
    std::unique_ptr<ADBinding> makeUserBinding(const std::string& domain, const std::string& user,
                                               const std::string& password, const std::string&, bool gc,
                                               const std::string& server, DCLocatorCallback) override
    {
        record({"makeUserBinding", user, password, domain, 0, false, server});
        return std::make_unique<DirectoryBinding>(m_directory, domain, gc, server.empty() ? "dc1.vexo.test" : server);
    }

private:
    void record(OpsCall call)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_calls.push_back(std::move(call));
    }
    std::shared_ptr<Directory> m_directory;
    std::mutex m_mutex;
    std::vector<OpsCall> m_calls;
};

// Installs the double for a scope.
class OpsInstalled {
public:
    explicit OpsInstalled(AgentKerberosOps* ops) : m_previous(setAgentKerberosOps(ops)) {}
    ~OpsInstalled() { setAgentKerberosOps(m_previous); }
    OpsInstalled(const OpsInstalled&) = delete;
    OpsInstalled& operator=(const OpsInstalled&) = delete;

private:
    AgentKerberosOps* m_previous;
};

}  // namespace vexo::test
