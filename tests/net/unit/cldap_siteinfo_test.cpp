// LDAP ping: request filters, compressed names, the NETLOGON decoders
// (cross-checked with python3-samba's NDR decoder) and the site override.
#include "discovery/siteinfo.h"

#include "tests/net/cldap_blobs.h"
#include "tests/net/cldap_samba.h"
#include "runtime/error_util.h"
#include "wire/netbuf.h"
#include "runtime/properties.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>

namespace {

using namespace vexo::test::cldap;

vexo::NetBuf cldapBufferOf(const std::string& bytes, uint32_t cursor = 0)
{
    vexo::NetBuf buffer;
    buffer.setByteOrder(1);
    buffer.putData(bytes.data(), bytes.size());
    buffer.setCursor(cursor);
    return buffer;
}

// ---------------------------------------------------------------- filters

struct SiteFilterRow {
    const char* what;
    SiteInfo request;
    std::string filter;
    uint32_t ntVer;
};

SiteInfo withDomain(const std::string& d)
{
    SiteInfo s;
    s.dnsDomain = d;
    return s;
}

TEST(CldapSiteInfoFilter, Table)
{
    SiteInfo host;
    host.host = "web*01(a)";
    SiteInfo user;
    user.user = "back\\slash";
    SiteInfo ver;
    ver.ntVer = "1e000000";
    SiteInfo all;
    all.dnsDomain = "corp.test";
    all.host = "h";
    all.user = "u";
    all.aac = "80000000";
    all.domainSid = "010400";
    all.domainGuid = "abc";
    SiteInfo stray;
    stray.aac = "0)(x";
    const SiteFilterRow rows[] = {
        {"empty", SiteInfo{}, "(&(NtVer=\\06\\00\\00\\00))", 0x6},
        {"host", host, "(&(Host=WEB\\*01\\(A\\))(NtVer=\\06\\00\\00\\00))", 0x6},
        {"user", user, "(&(User=BACK\\\\SLASH)(NtVer=\\06\\00\\00\\00))", 0x6},
        {"domain", withDomain("corp.test"), "(&(DnsDomain=corp.test.)(NtVer=\\06\\00\\00\\00))", 0x6},
        {"domain escaped", withDomain("a*b)"), "(&(DnsDomain=a\\*b\\).)(NtVer=\\06\\00\\00\\00))", 0x6},
        {"ntver", ver, "(&(NtVer=\\1e\\00\\00\\00))", 0x1E},
        {"all in order", all,
         "(&(DnsDomain=corp.test.)(Host=H)(User=U)(AAC=\\80\\00\\00\\00)(DomainSid=\\01\\04\\00)"
         "(DomainGuid=\\ab\\c)(NtVer=\\06\\00\\00\\00))",
         0x6},
        {"stray parenthesis stays inside its term", stray, "(&(AAC=\\0\\)\\\\(x)(NtVer=\\06\\00\\00\\00))", 0x6},
    };
    for (const auto& row : rows) {
        std::string filter = "old content";
        EXPECT_EQ(row.request.buildFilter(SiteInfo::DEFAULT_NTVER, filter), row.ntVer) << row.what;
        EXPECT_EQ(filter, row.filter) << row.what;
    }
    std::string filter;
    EXPECT_EQ(SiteInfo{}.buildFilter(SiteInfo::ALTERNATE_NTVER, filter), 0x01000006u);
    EXPECT_EQ(filter, "(&(NtVer=\\06\\00\\00\\01))");
}

// ---------------------------------------------------------- DNS names

std::string labelOf(std::size_t n, char c = 'a')
{
    return std::string(1, static_cast<char>(n)) + std::string(n, c);
}

// A name of exactly `length` characters as labels of at most 63.
std::string nameOfLength(std::size_t length)
{
    std::string out;
    std::size_t left = length;
    while (left > 0) {
        std::size_t n = std::min<std::size_t>(63, left);
        if (left > 63 && left - 63 < 2)
            n = left - 2;
        out += labelOf(n);
        left -= n;
        if (left > 0)
            --left;  // the dot
    }
    return out + std::string(1, '\0');
}

struct NameRow {
    const char* what;
    std::string bytes;
    uint32_t start;
    std::string name;          // expected, when no error
    std::string error;         // expected exception text
    std::string type;          // expected exception type
    int rc = 0;
};

TEST(CldapSiteInfoName, Table)
{
    const std::string label63 = labelOf(63) + std::string(1, '\0');
    const std::string label64 = labelOf(64) + std::string(1, '\0');
    const NameRow rows[] = {
        {"plain", dnsName("dc1.vexolab.test"), 0, "dc1.vexolab.test", "", "", 0},
        {"63-byte label", label63, 0, std::string(63, 'a'), "", "", 0},
        {"64-byte label", label64, 0, "",
         "the length(64) of label '" + std::string(64, 'a') + "' exceeds the DNS label size limit",
         "BadDataException", 0},
        {"253 characters", nameOfLength(253), 0, "", "", "", 0},
        {"254 characters", nameOfLength(254), 0, "", "exceeds the DNS name size limit", "BadDataException", 0},
        {"offset = data size", std::string("\x03" "abc" "\xc0\x06", 6), 0, "",
         "SiteInfo::getRFC1035String - Attempt to access past end of data", "NetBufException", 3},
        {"self pointer", std::string("\x03" "abc" "\xc0\x04", 6), 0, "",
         "SiteInfo::getRFC1035String - compression pointer loop", "BadDataException", 0},
        {"pointers at each other", std::string("\xc0\x02\xc0\x00", 4), 2, "",
         "SiteInfo::getRFC1035String - compression pointer loop", "BadDataException", 0},
        {"forward pointer", std::string("\xc0\x02\x03" "abc\x00", 7), 0, "",
         "SiteInfo::getRFC1035String - compression pointer loop", "BadDataException", 0},
        {"backward pointer", std::string("\x04test\x00\x03" "dc1\xc0\x00", 12), 6, "dc1.test", "", "", 0},
        {"blanks trimmed", std::string("\x03  a\x02" "b \x00", 8), 0, "a.b", "", "", 0},
        {"short data", std::string("\x05" "ab", 3), 0, "", "", "NetBufException", -999},
    };
    for (const auto& row : rows) {
        vexo::NetBuf buffer = cldapBufferOf(row.bytes, row.start);
        if (row.error.empty() && row.type.empty()) {
            const std::string name = SiteInfo::getRFC1035String(buffer);
            if (!row.name.empty()) {
                EXPECT_EQ(name, row.name) << row.what;
            } else {
                EXPECT_EQ(name.size(), 253u) << row.what;
            }
            continue;
        }
        try {
            SiteInfo::getRFC1035String(buffer);
            ADD_FAILURE() << row.what << ": no exception";
        } catch (const VEXOException& e) {
            EXPECT_EQ(std::string(e.typeName()), row.type) << row.what;
            EXPECT_NE(std::string(e.what()).find(row.error), std::string::npos) << row.what << ": " << e.what();
            if (row.rc != -999) {
                EXPECT_EQ(e.rc(), row.rc) << row.what;
            }
        }
    }
}

TEST(CldapSiteInfoName, CursorStandsBehindThePointer)
{
    const std::string bytes("\x04test\x00\x03" "dc1\xc0\x00\x07", 13);
    vexo::NetBuf buffer = cldapBufferOf(bytes, 6);
    EXPECT_EQ(SiteInfo::getRFC1035String(buffer), "dc1.test");
    EXPECT_EQ(buffer.cursorOffset(), 12u);
    EXPECT_EQ(buffer.getUint8(), 7);
}

TEST(CldapSiteInfoName, UnicodeStringKeepsLowBytes)
{
    std::string bytes = utf16z("DC1");
    bytes += std::string("\x41\x01\x00\x00", 4);  // U+0141 -> 0x41
    vexo::NetBuf buffer = cldapBufferOf(bytes);
    EXPECT_EQ(getUnicodeString(buffer), "DC1");
    EXPECT_EQ(getUnicodeString(buffer), "A");
}

// ------------------------------------------------------------ decoders

struct DecodeRow {
    const char* what;
    uint32_t requested;
    bool sockAddr;
    std::optional<std::string> next;
    std::string expectNext;
};

TEST(CldapSiteInfoDecode, OpcodeTwentyThreeLayouts)
{
    const DecodeRow rows[] = {
        {"NtVer 0x6", 0x6, false, std::nullopt, ""},
        {"NtVer 0x16", 0x16, false, std::string("Branch-Site"), "Branch-Site"},
        {"NtVer 0x1E", 0x1E, true, std::string("Branch-Site"), "Branch-Site"},
        {"NtVer 0x1E, empty next site", 0x1E, true, std::string(""), ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SamLogonEx blob;
        blob.withSockAddr = row.sockAddr;
        blob.nextClosestSite = row.next;
        blob.userName = "labuser";
        blob.clientSite = "Client-Site";
        NetLogonResponse r;
        r.requestedNtVer = row.requested;
        SiteInfo::decodeNetLogonBytes(blob.bytes(), r);
        EXPECT_EQ(r.opCode, 23u);
        EXPECT_EQ(r.flags, blob.flags);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.uuid), 16), blob.guid);
        EXPECT_EQ(r.forest, "vexolab.test");
        EXPECT_EQ(r.hostName, "dc1.vexolab.test");
        EXPECT_EQ(r.nbDomain, "VEXOLAB");
        EXPECT_EQ(r.nbHostName, "DC1");
        EXPECT_EQ(r.userName, "labuser");
        EXPECT_EQ(r.siteName1, "Default-First-Site-Name");
        EXPECT_EQ(r.siteName2, "Client-Site");
        EXPECT_EQ(r.nextClosestSite, row.expectNext);
        EXPECT_EQ(r.version, 5u);
        EXPECT_EQ(r.lmToken, 0xffffffffu);
        // Samba reads every optional field: give it the full layout.
        SamLogonEx full = blob;
        full.withSockAddr = true;
        full.nextClosestSite = row.next.value_or("");
        const std::string forSamba =
            row.sockAddr || row.next ? full.bytes() : paddedForSamba(blob.bytes());
        expectSambaAgrees(forSamba, r, 23);
    }
}

TEST(CldapSiteInfoDecode, ClosestSiteRequestedButNoRoomLeft)
{
    // Exactly 8 bytes after the client site: no next-closest-site name.
    SamLogonEx blob;
    NetLogonResponse r;
    r.requestedNtVer = 0x16;
    r.nextClosestSite = "unchanged";
    SiteInfo::decodeNetLogonBytes(blob.bytes(), r);
    EXPECT_EQ(r.nextClosestSite, "unchanged");
    EXPECT_EQ(r.version, 5u);
    EXPECT_EQ(r.lmToken, 0xffffffffu);
}

TEST(CldapSiteInfoDecode, OpcodeNineteen)
{
    SamLogon blob;
    NetLogonResponse r;
    r.requestedNtVer = 0x6;
    SiteInfo::decodeNetLogonBytes(blob.bytes(), r);
    EXPECT_EQ(r.opCode, 19u);
    EXPECT_EQ(r.nbHostName, "\\\\DC1");
    EXPECT_EQ(r.nbDomain, "VEXOLAB");
    EXPECT_EQ(r.userName, "");
    EXPECT_EQ(r.forest, "vexolab.test");
    EXPECT_EQ(r.hostName, "dc1.vexolab.test");
    EXPECT_EQ(r.flags, 0x1fdu);
    EXPECT_EQ(r.version, 3u);
    EXPECT_EQ(r.siteName1, "");
    EXPECT_EQ(r.siteName2, "");
    expectSambaAgrees(blob.bytes(), r, 19);
}

TEST(CldapSiteInfoDecode, UnknownOpcodeAndShortData)
{
    std::string blob = SamLogonEx{}.bytes();
    blob[0] = 21;
    NetLogonResponse r;
    try {
        SiteInfo::decodeNetLogonBytes(blob, r);
        FAIL() << "no exception";
    } catch (const vexo::BadDataException& e) {
        EXPECT_STREQ(e.what(), "Do not know how to parse this opcode 15 structure");
        EXPECT_EQ(e.rc(), -1);
    }
    NetLogonResponse shortAnswer;
    const std::string cut = SamLogonEx{}.bytes().substr(0, 30);
    EXPECT_THROW(SiteInfo::decodeNetLogonBytes(cut, shortAnswer), vexo::NetBufException);
    NetLogonResponse wrongBody;
    wrongBody.opCode = 19;
    vexo::NetBuf buffer = cldapBufferOf(SamLogonEx{}.bytes(), 2);
    EXPECT_THROW(SiteInfo::decodeSamResponseEx(wrongBody, buffer), vexo::BadDataException);
}

// ------------------------------------------------------- site override

TEST(CldapSiteInfoOverride, ForestKeyWinsAndTogglesClosestSite)
{
    vexo::Properties& props = vexo::Props();
    props.put("agentrix.preferred.site.override.test", "HQ");
    props.put("agentrix.preferred.site", "General");
    EXPECT_EQ(getSiteOverride("Override.Test"), "HQ");
    EXPECT_EQ(getSiteOverride("other.test"), "General");
    EXPECT_EQ(getSiteOverride(""), "");

    SamLogonEx blob;
    blob.forest = "override.test";
    blob.dcSite = "HQ";
    blob.flags = 0x3f3fd & ~0x80u;
    NetLogonResponse set;
    SiteInfo::decodeNetLogonBytes(blob.bytes(), set);
    EXPECT_TRUE(set.isClosestSite());

    blob.dcSite = "hq";
    blob.flags = 0x3f3fd;
    NetLogonResponse cleared;
    SiteInfo::decodeNetLogonBytes(blob.bytes(), cleared);
    EXPECT_FALSE(cleared.isClosestSite());
    props.put("agentrix.preferred.site", "");
    props.put("agentrix.preferred.site.override.test", "");

    // An empty forest key is present: it wins over the general one.
    props.put("agentrix.preferred.site", "General");
    EXPECT_EQ(getSiteOverride("override.test"), "");
    props.put("agentrix.preferred.site", "");
}

}  // namespace
