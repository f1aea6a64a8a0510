// Security descriptors: layout, canonical order, sizes, filing, queries,
// hostile sizes, dumps, and round trips through Samba's SDDL and impacket.
#include "tests/wire/unit/hex_bytes.h"
#include "tests/wire/unit/oracle.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/log_destination.h"
#include "wire/secdesc.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace vexo {
namespace {

using test::fromHex;
using test::hexOf;


GuidBytes guidOf(uint8_t seed)
{
    GuidBytes g;
    for (int i = 0; i < 16; ++i)
        g.b[i] = static_cast<uint8_t>(seed + i);
    return g;
}

const SID kOwner("S-1-5-18");    // one sub-authority: 12 bytes
const SID kGroup("S-1-5-19");
const SID kUser("S-1-5-32-544");  // two: 16 bytes
const SID kOther("S-1-5-32-545");

// Little-endian bytes, built field by field.
struct Bytes {
    std::vector<uint8_t> v;
    Bytes& u8(uint8_t x)
    {
        v.push_back(x);
        return *this;
    }
    Bytes& u16(uint16_t x) { return u8(x & 0xFF).u8(x >> 8); }
    Bytes& u32(uint32_t x) { return u16(x & 0xFFFF).u16(x >> 16); }
    Bytes& sid(const SID& s)
    {
        for (char c : s.getBinary())
            u8(static_cast<uint8_t>(c));
        return *this;
    }
    Bytes& fill(std::size_t n, uint8_t x)
    {
        v.insert(v.end(), n, x);
        return *this;
    }
};

// Collects the records of "lindra.secdesc" while alive.
class SecdescRecords {
public:
    SecdescRecords() : m_previous(setMessageWriter(&SecdescRecords::write))
    {
        all().clear();
        getLogger("lindra.secdesc")->setOutputLevel(Logger::DEBUG);
    }
    ~SecdescRecords()
    {
        getLogger("lindra.secdesc")->setOutputLevel(Logger::INHERIT);
        setMessageWriter(m_previous);
    }
    SecdescRecords(const SecdescRecords&) = delete;
    SecdescRecords& operator=(const SecdescRecords&) = delete;
    static std::vector<std::string>& all()
    {
        static std::vector<std::string> records;
        return records;
    }
    static bool has(const std::string& text)
    {
        for (const auto& r : all())
            if (r.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    static void write(int, const char* text) { all().push_back(text); }
    MessageWriter m_previous;
};

SecurityDescriptor example(uint16_t control)
{
    ACList dacl;
    dacl.addACE(kUser, 0, 0, 0x10);
    return SecurityDescriptor(1, control, kOwner, kGroup, nullptr, &dacl);
}

TEST(Secdesc, SeventySixByteExample)
{
    const SecurityDescriptor sd = example(0x8014);
    NetBuf b;
    sd.marshal(b);
    ASSERT_EQ(b.size(), 76u);
    EXPECT_EQ(sd.getSize(), 76u);
    EXPECT_EQ(b.getUint16At(0), 1u);
    EXPECT_EQ(b.getUint16At(2), 0x8014u);
    EXPECT_EQ(b.getUint32At(4), 64u);  // owner
    EXPECT_EQ(b.getUint32At(8), 52u);  // group
    EXPECT_EQ(b.getUint32At(12), 0u);  // SACL empty
    EXPECT_EQ(b.getUint32At(16), 20u);
    EXPECT_EQ(b.getUint16At(22), 32u);  // AclSize
    EXPECT_EQ(b.getUint32At(24), 1u);

    SecurityDescriptor back(0, 0);
    b.setCursor(0);
    back.unmarshal(b);
    EXPECT_EQ(back.getOwner(), kOwner);
    EXPECT_EQ(back.getGroup(), kGroup);
    EXPECT_EQ(back.getDACL().getACECount(), 1u);
    EXPECT_EQ(back.getPopulated(), 0u);
}

TEST(Secdesc, DaclNotPresentIsNotWrittenButCounted)
{
    const SecurityDescriptor sd = example(0x8000);
    NetBuf b;
    sd.marshal(b);
    EXPECT_EQ(b.getUint32At(16), 0u);
    EXPECT_EQ(b.size(), 44u);
    EXPECT_EQ(sd.getSize(), 76u);
}

TEST(Secdesc, CanonicalOrderOnWrite)
{
    // allow, deny, inherited allow, inherited deny on the wire.
    Bytes acl;
    acl.u16(2).u16(8 + 4 * 24).u32(4);
    const uint8_t kinds[4][2] = {{0, 0}, {1, 0}, {0, 0x10}, {1, 0x10}};
    for (const auto& k : kinds)
        acl.u8(k[0]).u8(k[1]).u16(24).u32(k[0] + k[1]).sid(kUser);
    NetBuf in;
    in.putData(acl.v.data(), acl.v.size());
    in.setCursor(0);
    ACList list;
    list.unmarshal(in);
    EXPECT_EQ(in.cursorOffset(), acl.v.size());
    NetBuf out;
    list.marshal(out);
    ASSERT_EQ(out.size(), acl.v.size());
    const uint8_t expected[4][2] = {{1, 0}, {0, 0}, {1, 0x10}, {0, 0x10}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(out.getUint8At(8 + 24 * i), expected[i][0]) << i;
        EXPECT_EQ(out.getUint8At(9 + 24 * i), expected[i][1]) << i;
    }
}

TEST(Secdesc, EntrySizes)
{
    struct Row {
        uint8_t type;
        uint32_t objectFlags;
        uint32_t size;
    };
    const Row rows[] = {
        {0, 3, 16 + 8},          {5, 3, 16 + 44},  {5, 0, 16 + 12},          {6, 1, 16 + 28},
        {7, 2, 16 + 28},         {8, 0x103, 16 + 44}, {9, 3, 16 + 8},        {5, 0x100, 16 + 12},
        {5, 0xFFFFFFFF, 16 + 44}, {1, 0, 16 + 8},
    };
    for (const Row& r : rows) {
        ACEntry e(kUser, r.type, 0, 1);
        e.objectFlags = r.objectFlags;
        e.objectType = guidOf(1);
        e.inheritedObjectType = guidOf(0x40);
        EXPECT_EQ(e.getSize(), r.size) << int(r.type) << " " << r.objectFlags;
        NetBuf b;
        e.marshal(b);
        EXPECT_EQ(b.size(), r.size);
        EXPECT_EQ(b.getUint16At(2), r.size);
        if (e.isObjectACE()) {
            EXPECT_EQ(b.getUint32At(8), r.objectFlags & 0xFF);
        }
        b.setCursor(0);
        ACEntry back;
        back.unmarshal(b);
        EXPECT_EQ(b.cursorOffset(), r.size);
        EXPECT_EQ(back.sid, kUser);
    }
}

TEST(Secdesc, FilingTable)
{
    struct Row {
        uint8_t type;
        uint8_t flags;
        int list;  // 0 denies, 1 allows, 2 inherited denies, 3 inherited allows
    };
    const Row rows[] = {{0, 0, 1}, {5, 0, 1}, {1, 0, 0}, {2, 0, 0},    {6, 0, 0},   {9, 0, 0},
                        {0, 0x10, 3}, {5, 0x12, 3}, {1, 0x10, 2}, {2, 0x50, 2}, {0, 0x02, 1}, {200, 0, 0}};
    for (const Row& r : rows) {
        ACList l;
        l.addACE(kUser, r.type, r.flags, 1);
        const std::size_t sizes[4] = {l.denies->size(), l.allows->size(), l.inheritedDenies->size(),
                                      l.inheritedAllows->size()};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(sizes[i], i == r.list ? 1u : 0u) << int(r.type) << "/" << int(r.flags) << " list " << i;
    }
}

TEST(Secdesc, RevisionsKeepLowBits)
{
    Bytes d;
    d.u16(0x0101).u16(0x0004).u32(0).u32(0).u32(0).u32(20);
    d.u16(0x0102).u16(8).u32(0);
    SecurityDescriptor sd(7, 7);
    sd.unmarshal(d.v.data(), static_cast<uint32_t>(d.v.size()));
    EXPECT_EQ(sd.getRevision(), 1u);
    EXPECT_EQ(sd.getDACL().revision, 2u);
}

TEST(Secdesc, SaclOffsetIgnoredWithoutPresentBit)
{
    Bytes d;
    d.u16(1).u16(0x0000).u32(0).u32(0).u32(20).u32(0);
    d.u16(2).u16(8 + 24).u32(1).u8(2).u8(0x40).u16(24).u32(1).sid(kUser);
    ACList mine;
    mine.addACE(kOther, 2, 0x80, 5);
    SecurityDescriptor sd(1, 0, kOwner, kGroup, &mine, nullptr);
    sd.unmarshal(d.v.data(), static_cast<uint32_t>(d.v.size()));
    ASSERT_EQ(sd.getSACL().getACECount(), 1u);
    EXPECT_EQ(sd.getSACL().denies->front().sid, kOther);
    // Parts absent from the input keep their values.
    EXPECT_EQ(sd.getOwner(), kOwner);
    EXPECT_EQ(sd.getGroup(), kGroup);
}

TEST(Secdesc, PopulatedAndDump)
{
    SecurityDescriptor empty(1, 4);
    EXPECT_EQ(empty.getPopulated(), 0x30u);
    ACList dacl;
    SecurityDescriptor full(1, 4, SID(), SID(), &dacl, &dacl);
    EXPECT_EQ(full.getPopulated(), 0x3Fu);

    SecdescRecords records;
    SecurityDescriptor sd = example(0x8014);
    ACEntry obj(kUser, 5, 0x10, 0x30);
    obj.objectFlags = 0x101;
    obj.objectType = guidOf(0);
    sd.getDACL().addACE(obj);
    NetBuf b;
    sd.marshal(b);
    EXPECT_TRUE(SecdescRecords::has("ACE Contain object ..."));
    b.setCursor(0);
    SecurityDescriptor back(0, 0);
    back.unmarshal(b);
    SecdescRecords::all().clear();
    back.dump();
    EXPECT_TRUE(SecdescRecords::has("SecurityDescriptor: Populated = 0x0  Revision=0x1  Type=0x8014"));
    EXPECT_TRUE(SecdescRecords::has("    Owner = \\01\\01\\00\\00\\00\\00\\00\\05\\12\\00\\00\\00"));
    EXPECT_TRUE(SecdescRecords::has("ACList: revision=2 size=76 aceCount=2"));
    EXPECT_TRUE(SecdescRecords::has("    --Inherited Allows--"));
    EXPECT_TRUE(SecdescRecords::has("------- ACE: size=24 type=0x0 flags=0x0 mask=0x10 sid=S-1-5-32-544"));
    EXPECT_TRUE(SecdescRecords::has("------- ACE: type=0x05, flags=0x10, size=0x2c, mask=0x30, object flags=0x1, "
                                    "object guid=000102030405060708090a0b0c0d0e0f, sid=S-1-5-32-544"));
}

TEST(Secdesc, ObjectQueries)
{
    const GuidBytes prop = guidOf(0x20);
    SecurityDescriptor sd(1, 4);
    ACList dacl = sd.getDACL();
    ACEntry inherited(kUser, 5, 0x10, 0x30);
    inherited.objectFlags = 0x2;
    inherited.inheritedObjectType = prop;
    dacl.addACE(inherited);
    ACEntry plain(kOther, 0, 0, 0x30);
    plain.objectType = prop;  // not an object entry: never matches
    dacl.addACE(plain);
    ACEntry deny(kOther, 6, 0, 0x30);
    deny.objectType = prop;  // flags 0: the GUID fields still count
    dacl.addACE(deny);
    EXPECT_TRUE(sd.hasAllowObjectACE(kUser, prop));
    EXPECT_FALSE(sd.hasAllowObjectACE(kOther, prop));
    EXPECT_FALSE(sd.hasAllowObjectACE(kUser, guidOf(0x21)));
    EXPECT_TRUE(sd.hasDenyObjectACE(kOther, prop));
    EXPECT_FALSE(sd.hasDenyObjectACE(kUser, prop));
}

// A derived descriptor whose DACL comes from elsewhere is honoured.
class OtherDacl : public SecurityDescriptor {
public:
    OtherDacl() : SecurityDescriptor(1, 4) {}
    ACList getDACL() const override { return other; }
    ACList other;
};

TEST(Secdesc, QueriesGoThroughVirtualDacl)
{
    OtherDacl sd;
    ACEntry e(kUser, 5, 0, 1);
    e.objectFlags = 1;
    e.objectType = guidOf(3);
    sd.other.addACE(e);
    EXPECT_TRUE(sd.hasAllowObjectACE(kUser, guidOf(3)));
}

TEST(Secdesc, RemoveSharingAndClear)
{
    SecurityDescriptor sd(1, 4);
    ACList copy = sd.getDACL();
    copy.addACE(kUser, 1, 0, 1);
    copy.addACE(kUser, 0, 0, 1);
    copy.addACE(kUser, 0, 0x10, 1);
    copy.addACE(kOther, 0, 0, 1);
    EXPECT_EQ(sd.getDACL().getACECount(), 4u);
    copy.removeACEs(kUser);
    EXPECT_EQ(sd.getDACL().getACECount(), 2u);
    EXPECT_EQ(sd.getDACL().inheritedAllows->size(), 1u);

    ACList detached = sd.getDACL();
    detached.revision = 4;
    detached.clear();
    EXPECT_EQ(detached.getACECount(), 0u);
    EXPECT_EQ(detached.revision, 4u);
    EXPECT_EQ(sd.getDACL().getACECount(), 2u);
    detached.addACE(kUser, 0, 0, 1);
    EXPECT_EQ(detached.getACECount(), 1u);
    EXPECT_EQ(sd.getDACL().getACECount(), 2u);
    sd.clearDACL();
    EXPECT_EQ(sd.getDACL().getACECount(), 0u);
    EXPECT_EQ(copy.getACECount(), 2u);  // the old lists live on in the copy
}

TEST(Secdesc, ApplicationDataIsSkipped)
{
    Bytes acl;
    acl.u16(2).u16(8 + 24 + 12 + 24).u32(2);
    acl.u8(9).u8(0).u16(24 + 12).u32(7).sid(kUser).fill(12, 0xAB);  // callback entry with data
    acl.u8(1).u8(0).u16(24).u32(8).sid(kOther);
    NetBuf in;
    in.putData(acl.v.data(), acl.v.size());
    in.setCursor(0);
    ACList list;
    list.unmarshal(in);
    ASSERT_EQ(list.denies->size(), 2u);
    EXPECT_EQ(list.denies->front().mask, 7u);
    EXPECT_EQ(list.denies->back().sid, kOther);
    NetBuf out;
    list.marshal(out);
    EXPECT_EQ(out.size(), 8u + 24 + 24);
    EXPECT_EQ(out.getUint16At(2), 56u);
}

TEST(Secdesc, RunawaySizesRaise)
{
    struct Row {
        const char* name;
        uint16_t aclSize;
        uint32_t count;
        uint16_t aceSize;
        std::string message;
    };
    const Row rows[] = {
        {"size 0, count max", 0xFFFF, 0xFFFFFFFF, 0, "ACE size 0 out of range"},
        {"shorter than fields", 100, 1, 20, "ACE size 20 out of range"},
        {"past the ACL", 8 + 20, 1, 24, "ACE size 24 out of range"},
    };
    for (const Row& r : rows) {
        Bytes acl;
        acl.u16(2).u16(r.aclSize).u32(r.count).u8(0).u8(0).u16(r.aceSize).u32(1).sid(kUser).fill(64, 0);
        NetBuf in;
        in.putData(acl.v.data(), acl.v.size());
        in.setCursor(0);
        ACList list;
        try {
            list.unmarshal(in);
            ADD_FAILURE() << r.name;
        } catch (const BadDataException& e) {
            EXPECT_EQ(std::string(e.what()), r.message) << r.name;
            EXPECT_EQ(e.rc(), 0);
        }
    }
    // A count far beyond the entries ends at the first entry that does not fit.
    Bytes many;
    many.u16(2).u16(8 + 24).u32(0xFFFFFFFF).u8(0).u8(0).u16(24).u32(1).sid(kUser);
    many.u8(0).u8(0).u16(24).u32(1).sid(kUser);
    NetBuf in;
    in.putData(many.v.data(), many.v.size());
    in.setCursor(0);
    ACList list;
    EXPECT_THROW(list.unmarshal(in), BadDataException);
    EXPECT_EQ(list.getACECount(), 1u);
}

TEST(Secdesc, OversizedAclRefusedBeforeWriting)
{
    const SID big("S-1-5-21-1-2-3-4-5-6-7-8-9-10-11-12-13");
    ASSERT_FALSE(big.isNull());
    SecurityDescriptor sd(1, 4, kOwner, kGroup, nullptr, nullptr);
    ACList dacl = sd.getDACL();
    for (int i = 0; i < 1000; ++i)
        dacl.addACE(big, 0, 0, 1);
    NetBuf b;
    try {
        sd.marshal(b);
        ADD_FAILURE() << "no exception";
    } catch (const BadDataException& e) {
        EXPECT_EQ(std::string(e.what()), "ACL size " + std::to_string(dacl.getSize()) + " exceeds 65535");
    }
    EXPECT_EQ(b.size(), 0u);
    ACList nullSid;
    nullSid.addACE(SID(), 0, 0, 1);
    SecurityDescriptor withNull(1, 4, kOwner, kGroup, nullptr, &nullSid);
    EXPECT_THROW(withNull.marshal(b), BadDataException);
    EXPECT_EQ(b.size(), 0u);
}

TEST(Secdesc, ByteAreaForms)
{
    const SecurityDescriptor sd = example(0x8014);
    std::vector<uint8_t> area(100, 0xEE);
    EXPECT_EQ(sd.marshal(area.data(), 100), 76u);
    EXPECT_EQ(area[76], 0xEE);
    std::vector<uint8_t> small(75, 0xEE);
    EXPECT_THROW(sd.marshal(small.data(), 75), BadDataException);
    EXPECT_EQ(small, std::vector<uint8_t>(75, 0xEE));
    SecurityDescriptor back(0, 0);
    back.unmarshal(area.data(), 76);
    EXPECT_EQ(back.getOwner(), kOwner);
    EXPECT_THROW(back.unmarshal(area.data(), 10), NetBufException);
}

TEST(Secdesc, HugeOffsetsFailCleanly)
{
    Bytes d;
    d.u16(1).u16(4).u32(0xFFFFFFF0).u32(0).u32(0).u32(0);
    SecurityDescriptor sd(0, 0);
    EXPECT_THROW(sd.unmarshal(d.v.data(), static_cast<uint32_t>(d.v.size())), NetBufException);
}

// Samba builds descriptors from SDDL; we read them, write them back, and
// Samba and impacket read ours.
TEST(SecdescOracle, SambaSddlRoundTrip)
{
    const std::string domain = "S-1-5-21-1004336348-1177238915-682003330";
    const std::vector<std::string> sddls = {
        "O:DAG:DUD:(A;;RPWPCRCCDCLCLORCWOWDSDDTSW;;;SY)(A;;RP;;;AU)",
        "O:BAG:SYD:P(D;;CC;;;WD)(A;;RPWP;;;DA)(OA;;RP;bf967aba-0de6-11d0-a285-00aa003049e2;;AU)"
        "(OA;CIIO;WP;4c164200-20c0-11d0-a768-00aa006e0529;bf967aba-0de6-11d0-a285-00aa003049e2;PS)"
        "(OD;CIID;CR;00299570-246d-11d0-a768-00aa006e0529;;WD)(A;CIID;GA;;;SY)(OA;CIID;RP;;bf967a86-0de6-11d0-a285-00aa003049e2;RU)",
        "O:DAG:DAD:AI(A;;RC;;;AU)S:AI(AU;SA;WP;;;WD)(OU;CIIDSA;WP;f30e3bbe-9ff0-11d1-b603-0000f80367c1;"
        "bf967aa5-0de6-11d0-a285-00aa003049e2;WD)",
        "O:S-1-5-21-1004336348-1177238915-682003330-1105G:DUD:(A;;RPLCLORC;;;S-1-5-21-1004336348-1177238915-682003330-1105)",
    };
    const auto packed = test::runPythonOracle(R"(
import sys
from samba.dcerpc import security
from samba.ndr import ndr_pack
domain = security.dom_sid(')" + domain + R"(')
for line in sys.stdin:
    sd = security.descriptor.from_sddl(line.strip(), domain)
    print(ndr_pack(sd).hex())
)",
                                              sddls);
    ASSERT_EQ(packed.size(), sddls.size());
    std::vector<std::string> ours;
    for (const auto& hex : packed) {
        const auto bytes = fromHex(hex);
        SecurityDescriptor sd(0, 0);
        sd.unmarshal(bytes.data(), static_cast<uint32_t>(bytes.size()));
        NetBuf b;
        sd.marshal(b);
        EXPECT_EQ(b.size(), sd.getSize());
        ours.push_back(hexOf(b.start(), b.size()));
    }
    const auto back = test::runPythonOracle(R"(
import sys
from samba.dcerpc import security
from samba.ndr import ndr_unpack
from impacket.ldap import ldaptypes
domain = security.dom_sid(')" + domain + R"(')
for line in sys.stdin:
    data = bytes.fromhex(line.strip())
    sd = ndr_unpack(security.descriptor, data)
    imp = ldaptypes.SR_SECURITY_DESCRIPTOR(data=data)
    owner = imp['OwnerSid'].formatCanonical() if imp['OffsetOwner'] else '-'
    group = imp['GroupSid'].formatCanonical() if imp['OffsetGroup'] else '-'
    aces = len(imp['Dacl'].aces) if imp['OffsetDacl'] else 0
    sacl = len(imp['Sacl'].aces) if imp['OffsetSacl'] else 0
    print(sd.as_sddl(domain), owner, group, aces, sacl, str(sd.owner_sid), str(sd.group_sid),
          sd.dacl.num_aces if sd.dacl else 0, sd.sacl.num_aces if sd.sacl else 0)
)",
                                            ours);
    ASSERT_EQ(back.size(), sddls.size());
    for (std::size_t i = 0; i < sddls.size(); ++i) {
        std::istringstream fields(back[i]);
        std::string sddl, owner, group, aces, sacl, sOwner, sGroup, sAces, sSacl;
        fields >> sddl >> owner >> group >> aces >> sacl >> sOwner >> sGroup >> sAces >> sSacl;
        EXPECT_EQ(sddl, sddls[i]);
        EXPECT_EQ(owner, sOwner) << sddls[i];
        EXPECT_EQ(group, sGroup) << sddls[i];
        EXPECT_EQ(aces, sAces) << sddls[i];
        EXPECT_EQ(sacl, sSacl) << sddls[i];
    }
}

}  // namespace
}  // namespace vexo
