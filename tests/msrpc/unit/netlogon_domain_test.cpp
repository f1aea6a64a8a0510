// NETLOGON's domain queries over a DC double: requests equal to (or read
// back by) python3-samba's NDR, replies packed by it, the status paths, a
// trust with a null DNS name and a DomainCount larger than the reply.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "msrpc/netlogon.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "tests/msrpc/support/netlogon_dc.h"
#include "tests/msrpc/support/rpc_outcome.h"
#include "tests/msrpc/support/scripted_transport.h"
#include "tests/runtime/record_capture.h"
#include "tests/smb/support/smb_bytes.h"
#include "tests/support/netenv.h"

namespace netlogon_domain {

using vexo::NetLogon;
using vexo::test::fromHex;
using vexo::test::NetlogonDc;
using vexo::test::ResponderTransport;
using vexo::test::rpcOutcome;
using vexo::test::RpcAnswer;
using vexo::test::toHex;

const char* const kNdr = R"PY(
import sys, json, uuid
from samba.dcerpc import netlogon, lsa, security, misc
from samba import ndr
a = json.loads(sys.argv[1])
mode = a['mode']
if mode == 'dcname-request':
    r = netlogon.netr_DsRGetDCNameEx2()
    r.in_server_unc = a['server']; r.in_client_account = None; r.in_mask = 0
    r.in_domain_name = a['domain']; r.in_domain_guid = None
    r.in_site_name = a.get('site'); r.in_flags = a['flags']
    print(ndr.ndr_pack_in(r).hex())
elif mode == 'dcname-reply':
    r = netlogon.netr_DsRGetDCNameEx2()
    i = netlogon.netr_DsRGetDCNameInfo()
    i.dc_unc = a['unc']; i.dc_address = a['address']; i.dc_address_type = 1
    i.domain_guid = misc.GUID(a['guid']); i.domain_name = a['domain']; i.forest_name = a['forest']
    i.dc_flags = 0xe00013fd; i.dc_site_name = a['site']; i.client_site_name = a['site']
    r.out_info = i; r.result = 0
    print(ndr.ndr_pack_out(r).hex())
elif mode == 'domaininfo-read':
    r = netlogon.netr_LogonGetDomainInfo()
    ndr.ndr_unpack_in(r, bytes.fromhex(a['stub']))
    w = r.in_query
    o = w.os_version.os.os
    print(json.dumps({'server': r.in_server_name, 'computer': r.in_computer_name, 'level': r.in_level,
        'cred': bytes(r.in_credential.cred.data).hex(), 'ts': r.in_credential.timestamp,
        'dns': w.dns_hostname, 'site': w.sitename, 'osname': w.os_name.string or '',
        'size': o.OSVersionInfoSize, 'major': o.MajorVersion, 'minor': o.MinorVersion, 'build': o.BuildNumber,
        'platform': o.PlatformId, 'csd': o.CSDVersion, 'spmajor': o.ServicePackMajor,
        'spminor': o.ServicePackMinor, 'suite': o.SuiteMask, 'product': o.ProductType,
        'flags': w.workstation_flags, 'length': w.os_version.length}))
elif mode == 'trusts-reply':
    r = netlogon.netr_NetrEnumerateTrustedDomainsEx()
    l = netlogon.netr_DomainTrustList(); arr = []
    for t in a['trusts']:
        d = netlogon.netr_DomainTrust()
        d.netbios_name = t['netbios']; d.dns_name = t['dns']; d.trust_flags = t['flags']
        d.parent_index = t['parent']; d.trust_type = t['type']; d.trust_attributes = t['attributes']
        d.sid = security.dom_sid(t['sid']); d.guid = misc.GUID(t['guid']); arr.append(d)
    l.count = len(arr); l.array = arr
    r.out_dom_trust_list = l; r.result = 0
    print(ndr.ndr_pack_out(r).hex())
)PY";

std::string q(const std::string& s) { return "\"" + s + "\""; }

std::string json(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    std::string out = "{";
    for (const auto& [k, v] : pairs)
        out += (out.size() > 1 ? "," : "") + q(k) + ":" + v;
    return out + "}";
}

std::string python(const std::string& arguments)
{
    const auto run = vexo::test::runTool({"/usr/bin/python3", "-c", kNdr, arguments});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::string out = run.output;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

struct QueryRig {
    std::shared_ptr<ResponderTransport> transport = std::make_shared<ResponderTransport>();
    NetLogon client{transport};
    NetlogonDc dc;
    std::string reply;
    uint32_t status = 0;

    QueryRig()
    {
        dc.machineKey = fromHex("00112233445566778899aabbccddeeff");
        transport->respond = [this](uint16_t opnum, const std::string& stub) -> RpcAnswer {
            if (opnum == 4 || opnum == 26)
                return dc.answer(opnum, stub);
            if (status != 0)
                return {std::string(4, '\0') + std::string{static_cast<char>(status), static_cast<char>(status >> 8),
                                                           static_cast<char>(status >> 16),
                                                           static_cast<char>(status >> 24)},
                        0};
            return {reply, 0};
        };
        client.logon("DC1", "CLIENT", dc.machineKey, 0x0017FFFF, true);
    }
};

TEST(NetlogonDomain, DcNameRequestsAndReply)
{
    QueryRig rig;
    const std::string guid = "12345678-9abc-def0-1234-56789abcdef0";
    rig.reply = fromHex(python(json({{"mode", q("dcname-reply")}, {"unc", q("\\\\\\\\dc1.vexolab.test")},
                                     {"address", q("\\\\\\\\10.77.0.10")}, {"guid", q(guid)},
                                     {"domain", q("vexolab.test")}, {"forest", q("vexolab.test")},
                                     {"site", q("Default-First-Site-Name")}})));
    const std::string site = "Default-First-Site-Name";
    for (const std::string* s : {static_cast<const std::string*>(nullptr), &site}) {
        vexo::DomainControllerInfo info;
        EXPECT_EQ(rig.client.getDcNameEx2("\\\\DC1", "vexolab.test", s, 0x40000000, info), 0u);
        std::vector<std::pair<std::string, std::string>> args{
            {"mode", q("dcname-request")}, {"server", q("\\\\\\\\DC1")}, {"domain", q("vexolab.test")},
            {"flags", "1073741824"}};
        if (s != nullptr)
            args.push_back({"site", q(*s)});
        EXPECT_EQ(toHex(rig.transport->requests.back().stub), python(json(args)));
        EXPECT_EQ(info.domainControllerName, "\\\\dc1.vexolab.test");
        EXPECT_EQ(info.domainControllerAddress, "\\\\10.77.0.10");
        EXPECT_EQ(info.addressType, 1u);
        EXPECT_EQ(vexo::guidToString(info.domainGuid), guid);
        EXPECT_EQ(info.domainName, "vexolab.test");
        EXPECT_EQ(info.dnsForestName, "vexolab.test");
        EXPECT_EQ(info.flags, 0xe00013fdu);
        EXPECT_EQ(info.dcSiteName, site);
        EXPECT_EQ(info.clientSiteName, site);
    }
    // A DC's refusal: the record untouched, the status logged and returned.
    vexo::test::RecordCapture capture("diag.smb.rpc.netlogon", vexo::Logger::DIAG);
    rig.status = 0x54B;
    vexo::DomainControllerInfo untouched;
    untouched.domainName = "kept";
    EXPECT_EQ(rig.client.getDcNameEx2("\\\\DC1", "nowhere.test", nullptr, 0, untouched), 0x54Bu);
    EXPECT_EQ(untouched.domainName, "kept");
    EXPECT_EQ(vexo::test::RecordCapture::matching("dsrGetDcName returns 0x54b: ").size(), 1u);
}

TEST(NetlogonDomain, DomainInfoReadBySambaAndItsReturnAuthenticator)
{
    struct Row {
        std::string csd;
        std::string sent;
        std::string osName;
    };
    const std::string longCsd(200, 'S');
    for (const Row& row : {Row{"Service Pack 2", "Service Pack 2", "Vexo OS"}, Row{longCsd, longCsd.substr(0, 127), "Linux"},
                           Row{"", "", ""}}) {
        SCOPED_TRACE(row.csd.size());
        QueryRig rig;
        rig.transport->respond = [&rig](uint16_t opnum, const std::string& stub) -> RpcAnswer {
            if (opnum == 4 || opnum == 26)
                return rig.dc.answer(opnum, stub);
            // ReturnAuthenticator, then a null DomBuffer and the status.
            vexo::test::StubReader r(stub);
            r.string();
            r.u32();
            r.string();
            r.align(4);
            const std::string cred = r.bytes(8);
            const uint32_t ts = r.u32();
            std::string returned;
            EXPECT_TRUE(rig.dc.stepAuthenticator(cred, ts, returned));
            return {returned + std::string(4, '\0') + std::string("\x01\0\0\0\0\0\0\0\0\0\0\0", 12), 0};
        };
        vexo::WorkstationInfo ws;
        ws.dnsHostName = "client.vexolab.test";
        ws.siteName = "Default-First-Site-Name";
        ws.osName = row.osName;
        ws.majorVersion = 6;
        ws.minorVersion = 1;
        ws.buildNumber = 7601;
        ws.platformId = 2;
        ws.csdVersion = row.csd;
        ws.servicePackMajor = 1;
        ws.servicePackMinor = 2;
        ws.suiteMask = 0x100;
        ws.productType = 3;
        EXPECT_EQ(rig.client.getDomainInfo(ws), 0u);
        const std::string stub = rig.transport->requests.back().stub;
        // An empty OsName still sends its three counts after a null pointer,
        // which NDR's own reader would not expect.
        std::string parsed = stub;
        if (row.osName.empty()) {
            EXPECT_EQ(toHex(stub.substr(stub.size() - 12)), std::string(24, '0'));
            parsed.resize(stub.size() - 12);
        }
        const std::string read = python(json({{"mode", q("domaininfo-read")}, {"stub", q(toHex(parsed))}}));
        for (const std::string& field :
             {std::string("\"server\": \"\\\\\\\\DC1\""), std::string("\"computer\": \"CLIENT\""),
              std::string("\"level\": 1"), std::string("\"dns\": \"client.vexolab.test\""),
              std::string("\"site\": \"Default-First-Site-Name\""), "\"osname\": \"" + row.osName + "\"",
              std::string("\"size\": 284"), std::string("\"major\": 6"), std::string("\"build\": 7601"),
              "\"csd\": \"" + row.sent + "\"", std::string("\"spminor\": 2"), std::string("\"suite\": 256"),
              std::string("\"product\": 3"), std::string("\"flags\": 3"), std::string("\"length\": 284")})
            EXPECT_NE(read.find(field), std::string::npos) << field << "\n" << read;
        // The fixed parts: header 0x011C, the OsName buffer as the first
        // counted referent, szCSDVersion zero-filled to 256 bytes.
        const uint16_t osLength = static_cast<uint16_t>(2 * row.osName.size());
        const std::string header = fromHex("1c011c0110000200") + vexo::test::le16(osLength) +
                                   vexo::test::le16(osLength) + vexo::test::le32(row.osName.empty() ? 0 : 0x20000);
        EXPECT_NE(stub.find(header), std::string::npos);
        const size_t sizeAt = stub.find(fromHex("8e000000000000008e0000001c010000"));
        ASSERT_NE(sizeAt, std::string::npos);
        const std::string csd = stub.substr(sizeAt + 16 + 16, 256);
        EXPECT_EQ(csd.substr(2 * row.sent.size()), std::string(256 - 2 * row.sent.size(), '\0'));
    }
    // A return authenticator that does not verify.
    QueryRig rig;
    rig.reply = std::string(12, '\x01') + std::string(4, '\0') + std::string(4, '\0');
    const auto outcome = rpcOutcome([&] { rig.client.getDomainInfo(vexo::WorkstationInfo()); });
    EXPECT_EQ(outcome.code, 0xC0000022u);
    EXPECT_EQ(outcome.text.rfind("NetLogon::getDomainInfo - return authenticator mismatch: ", 0), 0u) << outcome.text;
}

TEST(NetlogonDomain, TrustsBecomeObjects)
{
    QueryRig rig;
    const std::string guid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    rig.reply = fromHex(python(json(
        {{"mode", q("trusts-reply")},
         {"trusts",
          "[{\"netbios\":\"VEXOLAB\",\"dns\":\"vexolab.test\",\"flags\":43,\"parent\":0,\"type\":2,\"attributes\":0,"
          "\"sid\":\"S-1-5-21-11-22-33\",\"guid\":\"" +
              guid +
              "\"},{\"netbios\":\"OLDNT\",\"dns\":null,\"flags\":2,\"parent\":0,\"type\":1,\"attributes\":4,"
              "\"sid\":\"S-1-5-21-44-55-66\",\"guid\":\"00000000-0000-0000-0000-000000000000\"}]"}})));
    vexo::ADObjectList trusts;
    EXPECT_EQ(rig.client.getDomainTrusts("\\\\DC1", trusts), 0u);
    ASSERT_EQ(trusts->size(), 2u);
    vexo::ADObject own = trusts->front();
    vexo::ADObject old = trusts->back();
    EXPECT_EQ(vexo::getStringAttr(own, "cn", "?"), "vexolab.test");
    EXPECT_EQ(vexo::getStringAttr(own, "flatName", "?"), "VEXOLAB");
    EXPECT_EQ(vexo::getStringAttr(own, "nETBIOSName", "?"), "VEXOLAB");
    EXPECT_EQ(vexo::getIntAttr(own, "_msrpcTrustFlags", -1), 43);
    EXPECT_EQ(vexo::getIntAttr(own, "trustType", -1), 2);
    EXPECT_EQ(own.getSID().toString(), "S-1-5-21-11-22-33");
    EXPECT_EQ(own.getGuid().toString(), guid);
    EXPECT_EQ(vexo::getStringAttr(old, "cn", ""), "");
    EXPECT_FALSE(old.attributeExists("_dn", true));
    EXPECT_EQ(vexo::getStringAttr(old, "flatName", "?"), "OLDNT");
    EXPECT_EQ(vexo::getIntAttr(old, "trustAttributes", -1), 4);
    EXPECT_EQ(old.getSID().toString(), "S-1-5-21-44-55-66");

    // None, a refusal, and a count the reply cannot hold.
    vexo::ADObjectList none;
    rig.reply = fromHex("00000000" "00000200" "00000000" "00000000");
    EXPECT_EQ(rig.client.getDomainTrusts("\\\\DC1", none), 0u);
    EXPECT_TRUE(none->empty());
    rig.status = 0xC0000001;
    EXPECT_EQ(rig.client.getDomainTrusts("\\\\DC1", none), 0xC0000001u);
    EXPECT_TRUE(none->empty());
    rig.status = 0;
    rig.reply = fromHex("00000010" "00000200" "00000010") + std::string(44, '\0') + std::string(4, '\0');
    const auto outcome = rpcOutcome([&] { rig.client.getDomainTrusts("\\\\DC1", none); });
    EXPECT_EQ(outcome.code, 0x6F7u);
    EXPECT_EQ(outcome.text.rfind("NetLogon::getDomainTrusts - bad DomainCount 268435456: ", 0), 0u) << outcome.text;
    EXPECT_TRUE(none->empty());
}

}  // namespace netlogon_domain
