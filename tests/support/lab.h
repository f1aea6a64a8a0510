// What a peer test knows of the test lab it runs in (scripts/lab exec): the
// lab's names, addresses and secret-file paths from its lab.env, the lab's
// optional services as scope-bound objects, and the request logs of its
// reply servers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "runtime/shredder.h"

namespace vexo::test {

// One request that a reply server received.
struct LabRequest {
    double time = 0;            // arrival, seconds since the epoch
    std::string transport;      // "udp" or "tcp"
    std::string source;         // "address:port"
    std::vector<uint8_t> bytes; // empty for a TCP connection that sent nothing
    // What the server decoded, after the bytes on the line (the LDAP
    // responder's JSON object: op, id, base, attributes, controls...);
    // empty from the plain reply server.
    std::string details;
};

class Lab {
public:
    // The lab this process runs in, from $VEXO_LAB_DIR/lab.env. Throws
    // std::runtime_error ("... run through scripts/lab exec") outside a lab.
    static Lab fromEnvironment();
    // The lab described by a lab.env file.
    static Lab fromFile(const std::string& path);
    // The lab described by lab.env text (KEY='value' lines).
    static Lab parse(const std::string& text);

    // The lab script, fixed when the tests were configured.
    static std::string script();
    // The first line of a secret file (a password file of the lab).
    static Shredder readSecret(const std::string& path);

    // The value of one lab.env key; throws std::out_of_range when missing.
    const std::string& value(const std::string& key) const;

    const std::string& name() const { return value("VEXO_LAB_NAME"); }
    const std::string& dir() const { return value("VEXO_LAB_DIR"); }
    const std::string& realm() const { return value("VEXO_LAB_REALM"); }
    const std::string& domain() const { return value("VEXO_LAB_DOMAIN"); }
    const std::string& dcName() const { return value("VEXO_LAB_DC_NAME"); }
    const std::string& dcIp() const { return value("VEXO_LAB_DC_IP"); }
    const std::string& clientIp() const { return value("VEXO_LAB_CLIENT_IP"); }
    // The second domain controller dc2.<domain> (service "dc2"), kept out
    // of dc1's SRV records.
    const std::string& dc2Ip() const { return value("VEXO_LAB_DC2_IP"); }
    // The DC of the second forest (service "forest2"): its address, realm,
    // domain, host name, the administrator's password file and the
    // credential cache the service keeps that administrator's ticket in.
    const std::string& forest2Ip() const { return value("VEXO_LAB_FOREST2_IP"); }
    const std::string& forest2Realm() const { return value("VEXO_LAB_FOREST2_REALM"); }
    const std::string& forest2Domain() const { return value("VEXO_LAB_FOREST2_DOMAIN"); }
    const std::string& forest2DcName() const { return value("VEXO_LAB_FOREST2_DC_NAME"); }
    const std::string& forest2AdminPasswordFile() const { return value("VEXO_LAB_FOREST2_ADMIN_PASSWORD_FILE"); }
    const std::string& forest2AdminCCache() const { return value("VEXO_LAB_FOREST2_ADMIN_CCACHE"); }
    const std::string& dns2Ip() const { return value("VEXO_LAB_DNS2_IP"); }
    const std::string& slapdIp() const { return value("VEXO_LAB_SLAPD_IP"); }
    const std::string& mitKdcIp() const { return value("VEXO_LAB_MITKDC_IP"); }
    const std::string& mitRealm() const { return value("VEXO_LAB_MIT_REALM"); }
    const std::string& blackholeIp() const { return value("VEXO_LAB_BLACKHOLE_IP"); }
    const std::string& adminPasswordFile() const { return value("VEXO_LAB_ADMIN_PASSWORD_FILE"); }
    const std::string& userPasswordFile() const { return value("VEXO_LAB_USER_PASSWORD_FILE"); }
    const std::string& mitUserPasswordFile() const { return value("VEXO_LAB_MIT_USER_PASSWORD_FILE"); }
    const std::string& slapdPasswordFile() const { return value("VEXO_LAB_SLAPD_PASSWORD_FILE"); }
    // "cn=reader,dc=ldaplab,dc=test", held to slapd's size limit of 1000.
    const std::string& slapdReaderPasswordFile() const { return value("VEXO_LAB_SLAPD_READER_PASSWORD_FILE"); }
    // The addresses reserved for reply servers, in order.
    std::vector<std::string> replyIps() const;

    // The request log of reply server `id` (as given to --id; "1" by default).
    std::string requestLogPath(const std::string& id) const;
    std::vector<LabRequest> requests(const std::string& id) const;

    // Runs `scripts/lab --name <name> ARGS...` with no standard input and
    // returns its exit status.
    int runScript(const std::vector<std::string>& args) const;

    // The Kerberos fixture (`scripts/lab fixture kerberos`: accounts with
    // keytabs, made once per provisioning), prepared and read from its
    // kerberos.env beside lab.env: a Lab holding the lab's name and dir()
    // and the accessors below. Throws std::runtime_error when the script
    // fails. Tests that call it are registered CHANGES_LAB.
    Lab kerberosFixture() const;
    const std::string& kerberosDir() const { return value("VEXO_LAB_KERBEROS_DIR"); }
    // The joined computer account client$ of the domain and its keytab.
    const std::string& clientPrincipal() const { return value("VEXO_LAB_CLIENT_PRINCIPAL"); }
    const std::string& clientKeytab() const { return value("VEXO_LAB_CLIENT_KEYTAB"); }
    // rc4only$ of the MIT realm, arcfour keys only, and its keytab.
    const std::string& rc4onlyPrincipal() const { return value("VEXO_LAB_RC4ONLY_PRINCIPAL"); }
    const std::string& rc4onlyKeytab() const { return value("VEXO_LAB_RC4ONLY_KEYTAB"); }
    // gsssvc of the domain with the SPN HTTP/gss.<domain>; its keytab.
    const std::string& gssPrincipal() const { return value("VEXO_LAB_GSS_PRINCIPAL"); }
    const std::string& gssKeytab() const { return value("VEXO_LAB_GSS_KEYTAB"); }
    // renewsvc@MITLAB.TEST, its keytab, and labuser@MITLAB.TEST's keys; the
    // realm's TGTs of labuser and renewsvc are renewable for 7 days.
    const std::string& renewsvcPrincipal() const { return value("VEXO_LAB_RENEWSVC_PRINCIPAL"); }
    const std::string& renewsvcKeytab() const { return value("VEXO_LAB_RENEWSVC_KEYTAB"); }
    const std::string& mitUserKeytab() const { return value("VEXO_LAB_MIT_USER_KEYTAB"); }
    // HTTP/pac.mitlab.test (tickets with the MIT KDC's minimal PAC), its keytab.
    const std::string& mitPacPrincipal() const { return value("VEXO_LAB_MIT_PAC_PRINCIPAL"); }
    const std::string& mitPacKeytab() const { return value("VEXO_LAB_MIT_PAC_KEYTAB"); }

    // An optional service (dc2, forest2, dns2, slapd, mitkdc, sshd, reply) started with
    // `scripts/lab start NAME OPTIONS...` and stopped when the object goes.
    // Starting throws std::runtime_error when the service does not answer.
    class Service {
    public:
        Service(const Lab& lab, std::string name, std::vector<std::string> options = {});
        ~Service();
        Service(const Service&) = delete;
        Service& operator=(const Service&) = delete;
        Service(Service&& other) noexcept;
        Service& operator=(Service&&) = delete;

        // Stops it now; the destructor then does nothing.
        void stop();

    private:
        const Lab* m_lab;
        std::vector<std::string> m_stopArgs;
    };

    // dc1 running a named smb.conf profile (`scripts/lab dc-profile NAME`:
    // default, smb1, smb2only, encrypt, schannel-relaxed), restarted into it; the destructor
    // restarts it with "default". Throws std::runtime_error when the DC
    // does not come back. Tests that use it are registered CHANGES_LAB.
    class DcProfile {
    public:
        DcProfile(const Lab& lab, const std::string& profile);
        ~DcProfile();
        DcProfile(const DcProfile&) = delete;
        DcProfile& operator=(const DcProfile&) = delete;

    private:
        const Lab* m_lab;
    };

private:
    std::map<std::string, std::string> m_values;
};

}  // namespace vexo::test
