#include "wire/secdesc.h"

#include "runtime/error_util.h"
#include "runtime/log.h"
#include "wire/wire_fail.h"

#include <cstring>

namespace vexo {
namespace {

constexpr uint32_t kMax16 = 0xFFFF;

const LoggerPtr& channel()
{
    static const LoggerPtr logger = getLogger("lindra.secdesc");
    return logger;
}

bool debugOn()
{
    const LoggerPtr& logger = channel();
    return logger && logger->isLevelEnabled(Logger::DEBUG);
}

// The codec writes single fields with nothing between them, so the
// buffer's alignment unit is held at 1 while it works.
class ByteAligned {
public:
    explicit ByteAligned(NetBuf& buf) : m_buf(buf), m_previous(buf.setAlignment(1)) {}
    ~ByteAligned() { m_buf.setAlignment(m_previous); }
    ByteAligned(const ByteAligned&) = delete;
    ByteAligned& operator=(const ByteAligned&) = delete;

private:
    NetBuf& m_buf;
    int32_t m_previous;
};

void getGuid(NetBuf& buf, GuidBytes& out)
{
    const uint8_t* p = buf.getDataPointer(sizeof out.b);
    std::memcpy(out.b, p, sizeof out.b);
}

uint32_t countOf(const std::shared_ptr<ACEListImpl>& list) { return static_cast<uint32_t>(list->size()); }

}  // namespace

// ACEntry.

ACEntry::ACEntry() = default;

ACEntry::ACEntry(const SID& sid_, uint8_t type_, uint8_t flags_, uint32_t mask_)
    : type(type_), flags(flags_), mask(mask_), sid(sid_)
{
}

ACEntry::~ACEntry() = default;

uint32_t ACEntry::getSize() const
{
    uint32_t size = static_cast<uint32_t>(sid.length()) + 8;
    if (isObjectACE()) {
        size += 4;
        if (objectFlags & 0x1)
            size += 16;
        if (objectFlags & 0x2)
            size += 16;
    }
    return size;
}

void ACEntry::marshal(NetBuf& buf) const
{
    const std::string& binary = sid.getBinary();  // BadDataException for a null SID
    const uint32_t size = getSize();
    if (size > kMax16)
        raiseBadData(__FILE__, __LINE__, "ACE size %u exceeds 65535", size);
    ByteAligned aligned(buf);
    buf.putUint8(type);
    buf.putUint8(flags);
    buf.putUint16(static_cast<uint16_t>(size));
    buf.putUint32(mask);
    if (isObjectACE()) {
        VEXO_LOG(channel(), Logger::DEBUG, "ACE Contain object ...");
        buf.putUint32(objectFlags & 0xFF);
        if (objectFlags & 0x1)
            buf.putData(objectType.b, sizeof objectType.b);
        if (objectFlags & 0x2)
            buf.putData(inheritedObjectType.b, sizeof inheritedObjectType.b);
    }
    buf.putData(binary.data(), binary.size());
}

void ACEntry::unmarshal(NetBuf& buf)
{
    unmarshal(buf, UINT64_MAX);
}

void ACEntry::unmarshal(NetBuf& buf, uint64_t end)
{
    ByteAligned aligned(buf);
    const uint64_t start = buf.cursorOffset();
    type = buf.getUint8();
    flags = buf.getUint8();
    const uint16_t aceSize = buf.getUint16();
    mask = buf.getUint32();
    if (isObjectACE()) {
        objectFlags = buf.getUint32();
        if (objectFlags & 0x1)
            getGuid(buf, objectType);
        if (objectFlags & 0x2)
            getGuid(buf, inheritedObjectType);
    }
    sid = buf.getSID();
    // An entry never ends before its own fields nor beyond its ACL: a size of
    // 0 would otherwise read the same entry again and again.
    const uint64_t taken = buf.cursorOffset() - start;
    if (aceSize < taken || start + aceSize > end)
        raiseBadData(__FILE__, __LINE__, "ACE size %u out of range", static_cast<unsigned>(aceSize));
    seekAbsolute(buf, start + aceSize);
}

void ACEntry::dump() const
{
    if (!debugOn())
        return;
    const std::string sidText = sid.isNull() ? std::string() : sid.toString();
    if (isObjectACE()) {
        VEXO_LOG(channel(), Logger::DEBUG,
                 "------- ACE: type=0x%02x, flags=0x%02x, size=0x%02x, mask=0x%x, object flags=0x%x, object "
                 "guid=%s, sid=%s\n",
                 type, flags, getSize(), mask, objectFlags & 0xFF, guidToHex(objectType).c_str(), sidText.c_str());
    } else {
        VEXO_LOG(channel(), Logger::DEBUG, "------- ACE: size=%d type=0x%x flags=0x%x mask=0x%x sid=%s\n",
                 static_cast<int>(getSize()), type, flags, mask, sidText.c_str());
    }
}

// ACList.

ACList::ACList()
    : denies(std::make_shared<ACEListImpl>()), allows(std::make_shared<ACEListImpl>()),
      inheritedDenies(std::make_shared<ACEListImpl>()), inheritedAllows(std::make_shared<ACEListImpl>())
{
}

ACList::~ACList() = default;

uint32_t ACList::getSize() const
{
    uint64_t size = 8;
    for (const auto* list : {&denies, &allows, &inheritedDenies, &inheritedAllows})
        for (const ACEntry& e : **list)
            size += e.getSize();
    return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

uint32_t ACList::getACECount() const
{
    return countOf(denies) + countOf(allows) + countOf(inheritedDenies) + countOf(inheritedAllows);
}

void ACList::addACE(const ACEntry& entry)
{
    const bool allow = entry.type == 0 || entry.type == 5;
    const bool inherited = (entry.flags & INHERITED_ACE) != 0;
    ACEListImpl& list = allow ? (inherited ? *inheritedAllows : *allows) : (inherited ? *inheritedDenies : *denies);
    list.push_back(entry);
}

void ACList::addACE(const SID& sid, uint8_t type, uint8_t flags, uint32_t mask)
{
    addACE(ACEntry(sid, type, flags, mask));
}

void ACList::removeACEs(const SID& sid)
{
    const auto same = [&](const ACEntry& e) { return e.sid == sid; };
    denies->remove_if(same);
    allows->remove_if(same);
}

void ACList::validate() const
{
    for (const auto* list : {&denies, &allows, &inheritedDenies, &inheritedAllows})
        for (const ACEntry& e : **list) {
            e.sid.getBinary();
            if (e.getSize() > kMax16)
                raiseBadData(__FILE__, __LINE__, "ACE size %u exceeds 65535", e.getSize());
        }
    if (getSize() > kMax16)
        raiseBadData(__FILE__, __LINE__, "ACL size %u exceeds 65535", getSize());
}

void ACList::marshal(NetBuf& buf) const
{
    validate();
    ByteAligned aligned(buf);
    buf.putUint16(revision);
    buf.putUint16(static_cast<uint16_t>(getSize()));
    buf.putUint32(getACECount());
    for (const auto* list : {&denies, &allows, &inheritedDenies, &inheritedAllows})
        for (const ACEntry& e : **list)
            e.marshal(buf);
}

void ACList::unmarshal(NetBuf& buf)
{
    ByteAligned aligned(buf);
    const uint64_t start = buf.cursorOffset();
    revision = buf.getUint16() & 0xF;
    const uint16_t aclSize = buf.getUint16();
    // AceCount and Sbz2 together: a bad count ends at the first entry that
    // does not fit in AclSize.
    const uint32_t count = buf.getUint32();
    const uint64_t end = start + aclSize;
    for (uint32_t i = 0; i < count; ++i) {
        ACEntry entry;
        entry.unmarshal(buf, end);
        addACE(entry);
    }
    seekAbsolute(buf, end);
}

void ACList::dumpACEs(const char* title, const ACEListImpl& list) const
{
    if (!debugOn())
        return;
    VEXO_LOG(channel(), Logger::DEBUG, "    %s\n", title);
    for (const ACEntry& e : list) {
        const ACEntry copy(e);
        copy.dump();
    }
}

void ACList::dump() const
{
    if (!debugOn())
        return;
    VEXO_LOG(channel(), Logger::DEBUG, "ACList: revision=%d size=%d aceCount=%d\n", revision,
             static_cast<int>(getSize()), static_cast<int>(getACECount()));
    dumpACEs("--Denies--", *denies);
    dumpACEs("--Allows--", *allows);
    dumpACEs("--Inherited Denies--", *inheritedDenies);
    dumpACEs("--Inherited Allows--", *inheritedAllows);
}

void ACList::clear()
{
    denies = std::make_shared<ACEListImpl>();
    allows = std::make_shared<ACEListImpl>();
    inheritedDenies = std::make_shared<ACEListImpl>();
    inheritedAllows = std::make_shared<ACEListImpl>();
}

// SecurityDescriptor.

SecurityDescriptor::SecurityDescriptor(uint16_t revision_, uint16_t control_)
    : populated(POPULATED_REVISION | POPULATED_CONTROL), revision(revision_), control(control_)
{
}

SecurityDescriptor::SecurityDescriptor(uint16_t revision_, uint16_t control_, const SID& owner_, const SID& group_,
                                       const ACList* sacl_, const ACList* dacl_)
    : SecurityDescriptor(revision_, control_)
{
    // Not through the virtual setters: a derived part is not constructed yet.
    owner = owner_;
    group = group_;
    populated |= POPULATED_OWNER | POPULATED_GROUP;
    if (sacl_ != nullptr) {
        sacl = *sacl_;
        populated |= POPULATED_SACL;
    }
    if (dacl_ != nullptr) {
        dacl = *dacl_;
        populated |= POPULATED_DACL;
    }
}

SecurityDescriptor::~SecurityDescriptor() = default;

SID SecurityDescriptor::getOwner() const { return owner; }

void SecurityDescriptor::setOwner(SID owner_)
{
    owner = std::move(owner_);
    populated |= POPULATED_OWNER;
}

SID SecurityDescriptor::getGroup() const { return group; }

void SecurityDescriptor::setGroup(SID group_)
{
    group = std::move(group_);
    populated |= POPULATED_GROUP;
}

ACList SecurityDescriptor::getDACL() const { return dacl; }

void SecurityDescriptor::setDACL(const ACList& dacl_)
{
    dacl = dacl_;
    populated |= POPULATED_DACL;
}

void SecurityDescriptor::replaceDACL(const ACList& dacl_) { setDACL(dacl_); }

void SecurityDescriptor::clearDACL()
{
    if (dacl.getACECount() > 0)
        dacl.clear();
}

ACList SecurityDescriptor::getSACL() const { return sacl; }

void SecurityDescriptor::setSACL(const ACList& sacl_)
{
    sacl = sacl_;
    populated |= POPULATED_SACL;
}

bool SecurityDescriptor::hasAllowObjectACE(const SID& sid, const GuidBytes& guid)
{
    const ACList list = getDACL();
    return findObjectACE(*list.allows, sid, guid) || findObjectACE(*list.inheritedAllows, sid, guid);
}

bool SecurityDescriptor::hasDenyObjectACE(const SID& sid, const GuidBytes& guid)
{
    const ACList list = getDACL();
    return findObjectACE(*list.denies, sid, guid) || findObjectACE(*list.inheritedDenies, sid, guid);
}

bool SecurityDescriptor::findObjectACE(const ACEListImpl& list, const SID& sid, const GuidBytes& guid)
{
    for (const ACEntry& e : list)
        if (e.isObjectACE() && e.sid == sid && (e.objectType == guid || e.inheritedObjectType == guid))
            return true;
    return false;
}

uint32_t SecurityDescriptor::getSize() const
{
    uint64_t size = HEADER_SIZE + owner.length() + group.length();
    if (dacl.getACECount() > 0)
        size += dacl.getSize();
    if (sacl.getACECount() > 0)
        size += sacl.getSize();
    return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

void SecurityDescriptor::marshal(NetBuf& buf) const
{
    const bool writeDacl = (control & SE_DACL_PRESENT) && dacl.getACECount() > 0;
    const bool writeSacl = (control & SE_SACL_PRESENT) && sacl.getACECount() > 0;
    // Every size is checked before the first byte goes out.
    if (writeDacl)
        dacl.validate();
    if (writeSacl)
        sacl.validate();

    ByteAligned aligned(buf);
    const uint32_t s = buf.cursorOffset();
    buf.putUint16(revision);
    buf.putUint16(control);
    buf.putFill(0, 16);  // OffsetOwner, OffsetGroup, OffsetSacl, OffsetDacl
    uint32_t m = HEADER_SIZE;
    if (writeDacl) {
        buf.putUint32At(HEADER_SIZE, s + 16);
        dacl.marshal(buf);
        m += static_cast<uint16_t>(dacl.getSize());
    }
    if (writeSacl) {
        buf.putUint32At(m, s + 12);
        sacl.marshal(buf);
        m += static_cast<uint16_t>(sacl.getSize());
    }
    if (!group.isNull()) {
        buf.putUint32At(m, s + 8);
        buf.putSID(group);
        m += static_cast<uint32_t>(group.length());
    }
    if (!owner.isNull()) {
        buf.putUint32At(m, s + 4);
        buf.putSID(owner);
    }
}

void SecurityDescriptor::unmarshal(NetBuf& buf)
{
    ByteAligned aligned(buf);
    const uint64_t s = buf.cursorOffset();
    revision = buf.getUint16() & 0xFF;
    populated |= POPULATED_REVISION;
    control = buf.getUint16();
    populated |= POPULATED_CONTROL;

    const uint32_t ownerOffset = buf.getUint32();
    if (ownerOffset != 0) {
        seekAbsolute(buf, s + ownerOffset);
        setOwner(buf.getSID());
        seekAbsolute(buf, s + 8);
    }
    const uint32_t groupOffset = buf.getUint32();
    if (groupOffset != 0) {
        seekAbsolute(buf, s + groupOffset);
        setGroup(buf.getSID());
        seekAbsolute(buf, s + 12);
    }
    const uint32_t saclOffset = buf.getUint32();
    if (saclOffset != 0 && (control & SE_SACL_PRESENT)) {
        seekAbsolute(buf, s + saclOffset);
        ACList list;
        list.unmarshal(buf);
        setSACL(list);
        seekAbsolute(buf, s + 16);
    }
    const uint32_t daclOffset = buf.getUint32();
    if (daclOffset != 0 && (control & SE_DACL_PRESENT)) {
        seekAbsolute(buf, s + daclOffset);
        ACList list;
        list.unmarshal(buf);
        setDACL(list);
    }
    populated = 0;
}

uint32_t SecurityDescriptor::marshal(uint8_t* area, uint32_t length) const
{
    NetBuf buf;
    marshal(buf);
    if (area == nullptr || buf.size() > length)
        raiseBadData(__FILE__, __LINE__, "security descriptor of %llu bytes does not fit in %u",
                static_cast<unsigned long long>(buf.size()), length);
    std::memcpy(area, buf.start(), buf.size());
    return static_cast<uint32_t>(buf.size());
}

void SecurityDescriptor::unmarshal(const uint8_t* area, uint32_t length)
{
    NetBuf buf;
    buf.putData(area, length);
    buf.setCursor(0);
    unmarshal(buf);
}

void SecurityDescriptor::dump() const
{
    if (!debugOn())
        return;
    VEXO_LOG(channel(), Logger::DEBUG, "SecurityDescriptor: Populated = 0x%x  Revision=0x%x  Type=0x%x\n",
             populated & 0xF, revision, control);
    if (!owner.isNull())
        VEXO_LOG(channel(), Logger::DEBUG, "    Owner = %s\n", owner.toEscapedString().c_str());
    if (!group.isNull())
        VEXO_LOG(channel(), Logger::DEBUG, "    Group = %s\n", group.toEscapedString().c_str());
    if (dacl.getACECount() > 0)
        dacl.dump();
    if (sacl.getACECount() > 0)
        sacl.dump();
}

}  // namespace vexo
