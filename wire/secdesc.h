// Windows security descriptors in the self-relative binary form of
// [MS-DTYP]: the descriptor, its access-control lists and their entries,
// read from and written to a NetBuf, queried for object entries and dumped
// at DEBUG on "lindra.secdesc".
//
// An ACList keeps its entries in four lists (explicit denies, explicit
// allows, inherited denies, inherited allows) so that it is always written in
// canonical order. Copies of an ACList share those lists: an entry added
// through one copy is seen through all of them. Nothing here is locked.
#pragma once

#include "wire/guid.h"
#include "wire/netbuf.h"
#include "wire/sid.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>

namespace vexo {

class ACEntry {
public:
    // Types 5-8 carry the object layout (flags and optional GUIDs).
    static bool isObjectType(uint8_t type) noexcept { return type >= 5 && type <= 8; }

    ACEntry();
    ACEntry(const SID& sid, uint8_t type, uint8_t flags, uint32_t mask);
    ACEntry(const ACEntry&) = default;
    ACEntry& operator=(const ACEntry&) = default;
    virtual ~ACEntry();

    bool isObjectACE() const noexcept { return isObjectType(type); }
    uint32_t getSize() const;
    // Raises BadDataException for a null SID or a size beyond 16 bits before
    // anything is written.
    void marshal(NetBuf& buf) const;
    // Reads one entry and leaves the cursor at its start + AceSize; an AceSize
    // shorter than the fields read, or reaching past `end` (the end of the
    // enclosing ACL), raises BadDataException "ACE size %u out of range".
    void unmarshal(NetBuf& buf);
    void unmarshal(NetBuf& buf, uint64_t end);
    void dump() const;

    uint8_t type = 0;
    uint8_t flags = 0;
    uint32_t mask = 0;
    uint32_t objectFlags = 0;
    GuidBytes objectType;
    GuidBytes inheritedObjectType;
    SID sid;
};

using ACEListImpl = std::list<ACEntry>;

class ACList {
public:
    static constexpr uint8_t INHERITED_ACE = 0x10;

    ACList();
    ACList(const ACList&) = default;
    ACList& operator=(const ACList&) = default;
    virtual ~ACList();

    virtual uint32_t getSize() const;
    virtual uint32_t getACECount() const;
    virtual void addACE(const ACEntry& entry);
    virtual void addACE(const SID& sid, uint8_t type, uint8_t flags, uint32_t mask);
    // Explicit entries only; inherited ones stay.
    virtual void removeACEs(const SID& sid);
    // Raises BadDataException before writing when a size exceeds 16 bits.
    virtual void marshal(NetBuf& buf) const;
    virtual void unmarshal(NetBuf& buf);
    virtual void dumpACEs(const char* title, const ACEListImpl& list) const;
    virtual void dump() const;
    // Detaches from the shared lists: afterwards empty, other copies keep
    // their entries; revision stays.
    virtual void clear();

    // Checks the sizes that marshal would write.
    void validate() const;

    uint16_t revision = 2;
    std::shared_ptr<ACEListImpl> denies;
    std::shared_ptr<ACEListImpl> allows;
    std::shared_ptr<ACEListImpl> inheritedDenies;
    std::shared_ptr<ACEListImpl> inheritedAllows;
};

class SecurityDescriptor {
public:
    static constexpr uint32_t POPULATED_OWNER = 0x01;
    static constexpr uint32_t POPULATED_GROUP = 0x02;
    static constexpr uint32_t POPULATED_DACL = 0x04;
    static constexpr uint32_t POPULATED_SACL = 0x08;
    static constexpr uint32_t POPULATED_REVISION = 0x10;
    static constexpr uint32_t POPULATED_CONTROL = 0x20;
    static constexpr uint16_t SE_DACL_PRESENT = 0x0004;
    static constexpr uint16_t SE_SACL_PRESENT = 0x0010;
    static constexpr uint32_t HEADER_SIZE = 20;

    SecurityDescriptor(uint16_t revision, uint16_t control);
    SecurityDescriptor(uint16_t revision, uint16_t control, const SID& owner, const SID& group, const ACList* sacl,
                       const ACList* dacl);
    SecurityDescriptor(const SecurityDescriptor&) = default;
    SecurityDescriptor& operator=(const SecurityDescriptor&) = default;
    virtual ~SecurityDescriptor();

    virtual SID getOwner() const;
    virtual void setOwner(SID owner);
    virtual SID getGroup() const;
    virtual void setGroup(SID group);
    // A sharing copy: entries added through it show here.
    virtual ACList getDACL() const;
    virtual void setDACL(const ACList& dacl);
    virtual void replaceDACL(const ACList& dacl);
    virtual void clearDACL();
    virtual ACList getSACL() const;
    virtual void setSACL(const ACList& sacl);
    virtual bool hasAllowObjectACE(const SID& sid, const GuidBytes& guid);
    virtual bool hasDenyObjectACE(const SID& sid, const GuidBytes& guid);
    virtual bool findObjectACE(const ACEListImpl& list, const SID& sid, const GuidBytes& guid);
    virtual uint32_t getSize() const;
    virtual void marshal(NetBuf& buf) const;
    virtual void unmarshal(NetBuf& buf);
    // Writes the binary form into area when it fits and returns its length;
    // otherwise raises BadDataException and writes nothing.
    virtual uint32_t marshal(uint8_t* area, uint32_t length) const;
    virtual void unmarshal(const uint8_t* area, uint32_t length);
    virtual void dump() const;

    uint32_t getPopulated() const noexcept { return populated; }
    uint16_t getRevision() const noexcept { return revision; }
    uint16_t getControl() const noexcept { return control; }

protected:
    uint32_t populated = 0;
    uint16_t revision = 0;
    uint16_t control = 0;
    SID owner;
    SID group;
    ACList dacl;
    ACList sacl;
};

}  // namespace vexo
