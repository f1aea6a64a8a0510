// python3-samba's NDR decoder as an independent reader of NETLOGON answers
// (the system's python, which carries the samba module), for the ping tests.
#pragma once

#include "discovery/siteinfo.h"
#include "tests/net/cldap_blobs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace vexo::test::cldap {

// python3-samba's view of a blob: "key=value" lines, or nothing when the
// module is missing.
inline std::map<std::string, std::string> sambaDecode(const std::string& blob, int opcode)
{
    const char* script = R"PY(
import sys
from samba.ndr import ndr_unpack, ndr_pack
from samba.dcerpc import nbt
data = bytes.fromhex(sys.argv[1])
if sys.argv[2] == "23":
    r = ndr_unpack(nbt.NETLOGON_SAM_LOGON_RESPONSE_EX, data)
    out = dict(opcode=r.command, flags=r.server_type, forest=r.forest, domain=r.dns_domain,
               host=r.pdc_dns_name, nbdomain=r.domain_name, nbhost=r.pdc_name, user=r.user_name,
               site1=r.server_site, site2=r.client_site, next=r.next_closest_site,
               version=r.nt_version, lm=(r.lm20_token << 16) | r.lmnt_token)
else:
    r = ndr_unpack(nbt.NETLOGON_SAM_LOGON_RESPONSE, data)
    out = dict(opcode=r.command, flags=r.server_type, forest=r.forest, domain=r.dns_domain,
               host=r.pdc_dns_name, nbdomain=r.domain_name, nbhost=r.pdc_name, user=r.user_name,
               version=r.nt_version, lm=(r.lm20_token << 16) | r.lmnt_token)
out["guid"] = ndr_pack(r.domain_uuid).hex()
for k, v in out.items():
    print("%s=%s" % (k, v))
)PY";
    std::map<std::string, std::string> fields;
    const std::string command = "/usr/bin/python3 -c '" + std::string(script) + "' " + hex(blob) + " " +
                                std::to_string(opcode) + " 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return fields;
    char line[1024];
    while (fgets(line, sizeof(line), pipe.get()) != nullptr) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        const auto eq = text.find('=');
        if (eq != std::string::npos)
            fields[text.substr(0, eq)] = text.substr(eq + 1);
    }
    return fields;
}

// Samba's unpacker always reads the optional fields: a default-layout blob
// gets a size byte 16, 16 zero bytes and an empty name before its last 8.
inline std::string paddedForSamba(const std::string& blob)
{
    return blob.substr(0, blob.size() - 8) + std::string(1, '\x10') + std::string(17, '\0') +
           blob.substr(blob.size() - 8);
}

// Every field both decoders read agrees (skipped without python3-samba).
inline void expectSambaAgrees(const std::string& blob, const NetLogonResponse& r, int opcode)
{
    const auto s = sambaDecode(blob, opcode);
    if (s.empty()) {
        GTEST_SKIP() << "python3-samba is not available";
    }
    EXPECT_EQ(s.at("opcode"), std::to_string(r.opCode));
    EXPECT_EQ(s.at("flags"), std::to_string(r.flags));
    EXPECT_EQ(s.at("guid"), hex(std::string(reinterpret_cast<const char*>(r.uuid), 16)));
    EXPECT_EQ(s.at("forest"), r.forest);
    EXPECT_EQ(s.at("domain"), r.domain);
    EXPECT_EQ(s.at("host"), r.hostName);
    EXPECT_EQ(s.at("nbdomain"), r.nbDomain);
    EXPECT_EQ(s.at("nbhost"), r.nbHostName);
    EXPECT_EQ(s.at("user"), r.userName);
    EXPECT_EQ(s.at("version"), std::to_string(r.version));
    EXPECT_EQ(s.at("lm"), std::to_string(r.lmToken));
    if (opcode == 23) {
        EXPECT_EQ(s.at("site1"), r.siteName1);
        EXPECT_EQ(s.at("site2"), r.siteName2);
        EXPECT_EQ(s.at("next"), r.nextClosestSite);
    }
}

}  // namespace vexo::test::cldap
