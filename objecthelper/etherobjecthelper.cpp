#include "objecthelper/etherobjecthelper.h"

#include <cctype>
#include <vector>

#include "adobject/entry_value.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

LoggerPtr etherLogger() { return getLogger("base.objecthelper.ether"); }

constexpr std::size_t FULL_FORM_LENGTH = 16;
constexpr std::size_t MESSAGE_LIMIT = 512;

// A group as a hexadecimal number below 256; -1 when it is none.
int groupValue(const std::string& group)
{
    if (group.empty())
        return -1;
    int value = 0;
    for (char c : group) {
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0)
            return -1;
        value = value * 16 + (std::isdigit(static_cast<unsigned char>(c)) != 0 ? c - '0' : std::tolower(c) - 'a' + 10);
        if (value > 255)
            return -1;
    }
    return value;
}

}  // namespace

ADObject EtherObjectHelper::findEtherByName(const std::string& name, const CacheOps& cacheOps)
{
    return findNSSObjectByName(name, cacheOps);
}

std::string EtherObjectHelper::wildcardKey(const std::string& address)
{
    std::vector<std::string> groups;
    splitFields(":", address, groups);
    if (groups.size() != 6) {
        std::string message = "Invalid ethers address - " + address;
        if (message.size() > MESSAGE_LIMIT)
            message.resize(MESSAGE_LIMIT);
        throw BadDataException(__FILE__, __LINE__, message, static_cast<int>(groups.size()));
    }
    std::string key;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i > 0)
            key += ':';
        if (groups[i].size() == 1)
            key += '*';
        key += groups[i];
    }
    return key;
}

bool EtherObjectHelper::sameAddress(const std::string& a, const std::string& b)
{
    std::vector<std::string> left;
    std::vector<std::string> right;
    splitFields(":", a, left);
    splitFields(":", b, right);
    if (left.size() != 6 || right.size() != 6)
        return false;
    for (std::size_t i = 0; i < 6; ++i) {
        const int value = groupValue(left[i]);
        if (value < 0 || value != groupValue(right[i]))
            return false;
    }
    return true;
}

ADObject EtherObjectHelper::findEtherByAddr(const std::string& address, const CacheOps& cacheOps)
{
    if (address.size() > FULL_FORM_LENGTH)
        return findNSSObjectByAttr(std::string(), "_etherAddr", address, cacheOps);
    const LoggerPtr logger = etherLogger();
    const std::string key = wildcardKey(address);
    VEXO_LOG(logger, Logger::DEBUG, "Using key with wildcard (%s) to search for ether entry", key.c_str());
    ADObjectList found = findNSSObjectsByKeyValue(std::string(), NssKeyValues{{"_etherAddr", key}}, cacheOps);
    if (found && !found->empty()) {
        VEXO_LOG(logger, Logger::DEBUG, "Found total of %d ether entries.", static_cast<int>(found->size()));
        for (ADObject& candidate : *found) {
            const std::string stored = entryValue(candidate, "_etherAddr");
            if (sameAddress(address, stored)) {
                VEXO_LOG(logger, Logger::DEBUG, "Returned matched ether entry '%s'", stored.c_str());
                return candidate;
            }
            VEXO_LOG(logger, Logger::DEBUG, "Ignore unmatched ether entry '%s'", stored.c_str());
        }
    }
    return ADObject(static_cast<ADObjectImpl*>(nullptr));
}

}  // namespace vexo
