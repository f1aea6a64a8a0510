// The NDR user record (KERB_VALIDATION_INFO in a PAC, the NETLOGON
// validation information of an NTLM logon). NDR places the bodies of a
// structure's pointers after the structure, in pointer order: F walks the
// fixed part, D the deferred bodies, S the SID bodies of the extra-SID array.
#include "krb5/pac.h"

#include "adobject/adobject_constants.h"
#include "krb5/pac_log.h"
#include "runtime/error_util.h"
#include "runtime/string_util.h"
#include "runtime/utf8.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

namespace vexo {

namespace {

constexpr uint64_t EXTRA_SIDS_PRESENT = 0x20;
constexpr uint64_t RESOURCE_GROUPS_PRESENT = 0x200;

struct Layout {
    int32_t header;      // bytes skipped before the fixed part
    int32_t fixedBytes;  // fixed part
    int32_t deferredAt;  // where D starts, from F's start
};
constexpr Layout PAC_LAYOUT{20, 216, 236};
constexpr Layout NTLM_LAYOUT{24, 204, 228};

// Fixed-part ranges that hold the user session key and the LM session key of
// an NTLM logon; the dump shows them as zeros.
constexpr std::pair<int, int> KEY_RANGES[] = {{120, 16}, {156, 8}};

pac::Buffer subView(const pac::Buffer& outer, int64_t from, int64_t length)
{
    // A view that starts past the outer end holds no bytes; its start is kept
    // inside the outer bytes so no pointer leaves them.
    const int64_t clampedFrom = std::min(std::max<int64_t>(from, 0), outer.size());
    const int64_t clampedLength = std::clamp<int64_t>(length, INT32_MIN, INT32_MAX);
    return pac::Buffer(static_cast<int32_t>(clampedLength), outer.start() + clampedFrom, true);
}

std::string readNdrUnicodeString(pac::Buffer& F, pac::Buffer& D)
{
    const uint16_t length = F.getUint16();
    F.getUint16();  // MaximumLength
    const uint32_t pointer = F.getUint32();
    if (pointer == 0)
        return std::string();
    for (int i = 0; i < 3; ++i)  // MaximumCount, Offset, ActualCount
        D.getUint32();
    if (length == 0)
        return std::string();
    const uint8_t* text = D.cursor();
    D.skip(length);
    char* utf8 = nullptr;
    std::size_t bytes = 0;
    if (ucs2BytesToUtf8(text, length, &utf8, &bytes, 0) != 0)
        throw AllocationFailedException(__FILE__, __LINE__, "Out of memory converting a PAC string", 12);
    const std::unique_ptr<char, decltype(&std::free)> owner(utf8, &std::free);
    return std::string(utf8, bytes);
}

std::string fileTimeText(int64_t filetime)
{
    time_t seconds = 0;
    if (filetime != 0)
        seconds = static_cast<time_t>(filetime / 10000000 - 11644473600LL);
    return ctimeString(&seconds);
}

void dumpFixedPart(const pac::Buffer& F, const Layout& layout, const pac::Buffer& D)
{
    const LoggerPtr& logger = pac::pacLogger();
    if (!logger || !logger->isLevelEnabled(Logger::TRACE))
        return;
    // Only the bytes the view holds; a short buffer fails in the walk below.
    const int64_t n = std::min<int64_t>(layout.fixedBytes, F.remaining());
    std::string fixed(reinterpret_cast<const char*>(F.cursor()), static_cast<std::size_t>(n));
    for (const auto& [at, width] : KEY_RANGES) {
        if (at < n)
            std::memset(fixed.data() + at, 0, static_cast<std::size_t>(std::min<int64_t>(width, n - at)));
    }
    logger->hexData(Logger::TRACE, "### PAC parsing: PAC info with header skipped ...", fixed.data(), fixed.size());
    logger->hexData(Logger::TRACE, "### PAC parsing: LogonInfo params section info ...", D.start(),
                    static_cast<std::size_t>(D.size()));
}

void logRecord(const PacInfo& info)
{
    const LoggerPtr& logger = pac::pacLogger();
    if (!logger || !logger->isLevelEnabled(Logger::TRACE))
        return;
    auto line = [&](const char* format, const std::string& value) {
        VEXO_LOG(logger, Logger::TRACE, format, value.c_str());
    };
    line("LogonTime: %s", fileTimeText(info.LogonTime));
    line("LogoffTime: %s", fileTimeText(info.LogoffTime));
    line("KickoffTime: %s", fileTimeText(info.KickoffTime));
    line("PasswordLastSet: %s", fileTimeText(info.PasswordLastSet));
    line("PasswordCanChange: %s", fileTimeText(info.PasswordCanChange));
    line("PasswordMustChange: %s", fileTimeText(info.PasswordMustChange));
    line("EffectiveName: %s", info.EffectiveName);
    line("FullName: %s", info.FullName);
    line("LogonScript: %s", info.LogonScript);
    line("ProfilePath: %s", info.ProfilePath);
    line("HomeDirectory: %s", info.HomeDirectory);
    line("HomeDirectoryDrive: %s", info.HomeDirectoryDrive);
    VEXO_LOG(logger, Logger::TRACE, "LogonCount: %hu", info.LogonCount);
    VEXO_LOG(logger, Logger::TRACE, "BadPasswordCount: %hu", info.BadPasswordCount);
    VEXO_LOG(logger, Logger::TRACE, "UserID: %lu", static_cast<unsigned long>(info.UserID));
    line("UserSID: %s", info.UserSID.isNull() ? std::string("<NA>") : info.UserSID.toString());
    VEXO_LOG(logger, Logger::TRACE, "PrimaryGroupId: %lu", static_cast<unsigned long>(info.PrimaryGroupId));
    line("LogonServer: %s", info.LogonServer);
    line("LogonDomainName: %s", info.LogonDomainName);
    line("LogonDomainSid: %s", info.LogonDomainSid.toString());
    VEXO_LOG(logger, Logger::TRACE, "UserAccountControl: %lx", static_cast<unsigned long>(info.UserAccountControl));
    line("ResourceGroupDomainSid: %s", info.ResourceGroupDomainSid.toString());
    VEXO_LOG(logger, Logger::TRACE, "SID List (acct domain/resource domain/other domain)");
    for (const SID& sid : info.groupSids)
        line("  %s", sid.toString());
}

SID sidOrEmpty(uint32_t pointer, pac::Buffer& D)
{
    return pointer != 0 ? D.getSid() : emptySID();
}

// The conformant count of an array in D, which must equal the count the
// fixed part declared.
void readArrayCount(pac::Buffer& D, uint64_t declared, const char* format)
{
    const uint32_t maxCount = D.getUint32();
    if (maxCount != declared) {
        throw BadDataException(__FILE__, __LINE__,
                               stringPrintf(format, static_cast<unsigned long>(declared),
                                            static_cast<unsigned long>(maxCount)),
                               0);
    }
}

// The extra-SID array and its SID bodies. When the record says there are
// none to take (count 0 or bit 0x20 clear) the bodies are still stepped
// over, so the deferred items after them are read from their true place.
void readExtraSids(pac::Buffer& D, PacInfo& info)
{
    const LoggerPtr& logger = pac::pacLogger();
    readArrayCount(D, info.SidCount, "PAC SID count inconsistent: %lu != %lu");
    if (info.SidCount == 0)
        return;
    const bool take = (info.UserFlags & EXTRA_SIDS_PRESENT) != 0;
    const int64_t arrayBytes = static_cast<int64_t>(info.SidCount) * 8;
    pac::Buffer S = subView(D, D.offset() + arrayBytes, D.size() - D.offset() - arrayBytes);
    for (uint64_t i = 0; i < info.SidCount; ++i) {
        D.getUint32();  // the Sid pointer
        const unsigned long attributes = D.getUint32();
        const SID sid = S.getSid();
        if (!take)
            continue;
        const std::string text = sid.toString();
        if (i == 0 && info.UserID == 0) {
            info.UserSID = sid;
            VEXO_LOG(logger, Logger::DEBUG,
                     "  UserID is 0, and this %s is SID for the users, skip adding to groups list, attribute=0x%08lX",
                     text.c_str(), attributes);
        } else if (startsWith(text, SID_ASSERTED_IDENTITY_PREFIX, true, false)) {
            VEXO_LOG(logger, Logger::DEBUG, "  Skipping well-known SID %s, attribute=0x%08lX", text.c_str(),
                     attributes);
        } else {
            info.groupSids.push_back(sid);
            VEXO_LOG(logger, Logger::DEBUG, "  Adding remote group SID=%s, attribute=0x%08lX", text.c_str(),
                     attributes);
        }
    }
    D.skip(static_cast<uint64_t>(S.offset()));
}

void readResourceGroups(pac::Buffer& D, PacInfo& info)
{
    const LoggerPtr& logger = pac::pacLogger();
    readArrayCount(D, info.ResourceGroupCount, "PAC Resource Group count inconsistent: %lu != %lu");
    if (info.ResourceGroupCount == 0 || (info.UserFlags & RESOURCE_GROUPS_PRESENT) == 0)
        return;
    VEXO_LOG(logger, Logger::DEBUG, "Resource Domain SID: %s; total of %ld resource groups.  ",
             info.ResourceGroupDomainSid.toString().c_str(), static_cast<long>(info.ResourceGroupCount));
    for (uint64_t i = 0; i < info.ResourceGroupCount; ++i) {
        const uint32_t rid = D.getUint32();
        const unsigned long attributes = D.getUint32();
        SID group(info.ResourceGroupDomainSid);
        group.setRid(rid);
        info.groupSids.push_back(group);
        VEXO_LOG(logger, Logger::DEBUG, "  Adding resource domain group rid=%ld, attribute=0x%08lX",
                 static_cast<long>(rid), attributes);
    }
}

}  // namespace

void DoLogonInfo(pac::Buffer& F, PacInfo& info, bool ntlm)
{
    const LoggerPtr& logger = pac::pacLogger();
    const Layout& layout = ntlm ? NTLM_LAYOUT : PAC_LAYOUT;
    VEXO_LOG(logger, Logger::TRACE, "DoLogonInfo: NTLM %s", ntlm ? "true" : "false");

    pac::Buffer D = subView(F, layout.deferredAt, static_cast<int64_t>(F.length()) - layout.deferredAt);
    F.skip(static_cast<uint64_t>(layout.header));
    dumpFixedPart(F, layout, D);

    info.LogonTime = static_cast<int64_t>(F.getUint64());
    info.LogoffTime = static_cast<int64_t>(F.getUint64());
    info.KickoffTime = static_cast<int64_t>(F.getUint64());
    info.PasswordLastSet = static_cast<int64_t>(F.getUint64());
    info.PasswordCanChange = static_cast<int64_t>(F.getUint64());
    info.PasswordMustChange = static_cast<int64_t>(F.getUint64());
    info.EffectiveName = readNdrUnicodeString(F, D);
    info.FullName = readNdrUnicodeString(F, D);
    info.LogonScript = readNdrUnicodeString(F, D);
    info.ProfilePath = readNdrUnicodeString(F, D);
    info.HomeDirectory = readNdrUnicodeString(F, D);
    info.HomeDirectoryDrive = readNdrUnicodeString(F, D);
    info.LogonCount = F.getUint16();
    info.BadPasswordCount = F.getUint16();
    info.UserID = F.getUint32();
    info.PrimaryGroupId = F.getUint32();

    const uint32_t groupCount = F.getUint32();
    VEXO_LOG(logger, Logger::TRACE, "Parsing %lu account domain groups", static_cast<unsigned long>(groupCount));
    std::vector<std::pair<uint32_t, uint32_t>> groups;  // (RID, attributes)
    if (F.getUint32() != 0) {
        D.getUint32();  // MaximumCount
        // Grown as entries are read: a count the bytes cannot hold fails on
        // the first missing entry instead of reserving for it.
        for (uint32_t i = 0; i < groupCount; ++i) {
            const uint32_t rid = D.getUint32();
            const uint32_t attributes = D.getUint32();
            groups.emplace_back(rid, attributes);
        }
    }

    info.UserFlags = F.getUint32();
    for (int i = 0; i < 4; ++i)  // UserSessionKey
        F.getUint32();
    info.LogonServer = readNdrUnicodeString(F, D);
    info.LogonDomainName = readNdrUnicodeString(F, D);
    info.LogonDomainSid = sidOrEmpty(F.getUint32(), D);

    VEXO_LOG(logger, Logger::TRACE, "Convert %ld account domain group RIDS to SIDS", static_cast<long>(groups.size()));
    for (const auto& [rid, attributes] : groups) {
        (void)attributes;
        SID group(info.LogonDomainSid);
        group.setRid(rid);
        info.groupSids.push_back(group);
        VEXO_LOG(logger, Logger::TRACE, "  Adding account domain group %s (rid=%lu)  ", group.toString().c_str(),
                 static_cast<unsigned long>(rid));
    }

    for (int i = 0; i < 2; ++i)  // Reserved1 (ExpansionRoom in NTLM mode)
        F.getUint32();
    info.UserAccountControl = F.getUint32();
    for (int i = 0; i < 7; ++i)  // SubAuthStatus .. Reserved3
        F.getUint32();
    info.SidCount = F.getUint32();
    VEXO_LOG(logger, Logger::TRACE, "Parsing %lu remote groups (extrasids)", static_cast<unsigned long>(info.SidCount));
    if (F.getUint32() != 0)
        readExtraSids(D, info);

    if (!ntlm) {
        info.ResourceGroupDomainSid = sidOrEmpty(F.getUint32(), D);
        info.ResourceGroupCount = F.getUint32();
        if (F.getUint32() != 0)
            readResourceGroups(D, info);
    }

    VEXO_LOG(logger, Logger::TRACE, "Found %ld total groups", static_cast<long>(info.groupSids.size()));
    logRecord(info);
}

void parseNtlmLogonInfo(const std::string& data, PacInfo& info)
{
    const std::size_t length = std::min<std::size_t>(data.size(), INT32_MAX);
    pac::Buffer F(static_cast<int32_t>(length), reinterpret_cast<const uint8_t*>(data.data()), false);
    DoLogonInfo(F, info, true);
}

}  // namespace vexo
