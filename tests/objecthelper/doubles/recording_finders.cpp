/*
 * Defines the helpers' finder methods so that they never search anything: each one turns its
 * arguments into a call text and passes it to one shared RecordingFinders, which logs the text and
 * looks up the scripted answer under it. The text is therefore both log entry and key, and a test
 * must spell it just as the finder builds it. Single-object finders read the objects table and
 * list finders the lists table. Calls and answers last until clear(), so a test should start from
 * a cleared recorder. These are the helpers' own member functions, so linking another definition
 * of them would clash.
 */
#include "tests/objecthelper/doubles/recording_finders.h"

#include "objecthelper/nismap_helpers.h"
#include "objecthelper/user_object_helper.h"

namespace vexo::test {

RecordingFinders& recordingFinders()
{
    // Built on first use and shared by the whole process. Nothing locks the tables, so finders
    // should run on one thread at a time.
    static RecordingFinders finders;
    return finders;
}

ADObject RecordingFinders::object(const std::string& call, uint32_t cacheOps)
{
    // The flags go into the log but not into the key: findProtocolByNumber(6) with flags 7 logs
    // "findProtocolByNumber(6) ops=7" and is answered from "findProtocolByNumber(6)", whatever the
    // flags are.
    calls.push_back(call + " ops=" + std::to_string(cacheOps));
    const auto found = objects.find(call);
    return found == objects.end() ? ADObject(static_cast<ADObjectImpl*>(nullptr)) : found->second;
}

ADObjectList RecordingFinders::list(const std::string& call, uint32_t cacheOps)
{
    calls.push_back(call + " ops=" + std::to_string(cacheOps));
    const auto found = lists.find(call);
    // A miss gives an empty list, so an unscripted call looks like a search without results.
    return found == lists.end() ? ADObjectList() : found->second;
}

}  // namespace vexo::test

namespace vexo {

namespace {

using test::recordingFinders;

// Builds "findServiceByPort(80,tcp)" from the finder and {"80", "tcp"}. Arguments are not escaped,
// so one that holds a comma reads like two.
std::string call(const char* finder, std::initializer_list<std::string> args)
{
    std::string text = std::string(finder) + "(";
    // A flag rather than a look at the text, so an empty first argument still gets its comma: {"",
    // "b"} gives "(,b)".
    bool first = true;
    for (const std::string& arg : args) {
        text += (first ? "" : ",") + arg;
        first = false;
    }
    return text + ")";
}

}  // namespace

ADObject NisMapObjectHelper::findNSSObjectByName(const std::string& key, const CacheOps& cacheOps)
{
    // The map's name leads the text, so one key looked up in two maps can have two answers. The
    // temporary string behind c_str() lives until the whole expression ends, long enough for
    // call() to copy it.
    return recordingFinders().object(call((mapName() + ".findNSSObjectByName").c_str(), {key}), cacheOps);
}

ADObject NisMapObjectHelper::findNSSObjectByAttr(const std::string& key, const std::string& attr,
                                                 const std::string& value, const CacheOps& cacheOps)
{
    return recordingFinders().object(call((mapName() + ".findNSSObjectByAttr").c_str(), {key, attr, value}),
                                     cacheOps);
}

ADObject ProtocolObjectHelper::findProtocolByNumber(int number, const CacheOps& cacheOps)
{
    return recordingFinders().object(call("findProtocolByNumber", {std::to_string(number)}), cacheOps);
}

ADObject RpcObjectHelper::findRpcByNumber(int number, const CacheOps& cacheOps)
{
    return recordingFinders().object(call("findRpcByNumber", {std::to_string(number)}), cacheOps);
}

ADObject HostObjectHelper::findHostByName(const std::string& name, const CacheOps& cacheOps)
{
    return recordingFinders().object(call("findHostByName", {name}), cacheOps);
}

ADObject HostObjectHelper::findHostByAddr(const std::string& address, const CacheOps& cacheOps)
{
    // The address is used as passed, without normalising, so two spellings of one address are two
    // keys.
    return recordingFinders().object(call("findHostByAddr", {address}), cacheOps);
}

ADObject ServiceObjectHelper::findServiceByPort(int port, const std::string& protocol, const CacheOps& cacheOps)
{
    // The port is written as the integer received, with no byte-order conversion.
    return recordingFinders().object(call("findServiceByPort", {std::to_string(port), protocol}), cacheOps);
}

ADObject ServiceObjectHelper::findServiceByName(const std::string& name, const std::string& protocol,
                                                const CacheOps& cacheOps)
{
    return recordingFinders().object(call("findServiceByName", {name, protocol}), cacheOps);
}

ADObject EtherObjectHelper::findEtherByAddr(const std::string& address, const CacheOps& cacheOps)
{
    return recordingFinders().object(call("findEtherByAddr", {address}), cacheOps);
}

ADObject NetObjectHelper::findNetByNumber(const std::string& network, const CacheOps& cacheOps)
{
    return recordingFinders().object(call("findNetByNumber", {network}), cacheOps);
}

ADObject ProjectObjectHelper::findProjectById(int id, const CacheOps& cacheOps)
{
    return recordingFinders().object(call("findProjectById", {std::to_string(id)}), cacheOps);
}

// The three exec_attr finders answer from lists; an entry placed in objects is not seen by them.
ADObjectList ExecAttrObjectHelper::findByName(const std::string& name, const std::string& policy,
                                              const std::string& type, const CacheOps& cacheOps)
{
    return recordingFinders().list(call("exec_attr.findByName", {name, policy, type}), cacheOps);
}

ADObjectList ExecAttrObjectHelper::findById(const std::string& id, const std::string& policy,
                                            const std::string& type, const CacheOps& cacheOps)
{
    return recordingFinders().list(call("exec_attr.findById", {id, policy, type}), cacheOps);
}

ADObjectList ExecAttrObjectHelper::findByNameAndId(const std::string& name, const std::string& id,
                                                   const std::string& policy, const std::string& type,
                                                   const CacheOps& cacheOps)
{
    // Name comes before ID in the key, then policy and type.
    return recordingFinders().list(call("exec_attr.findByNameAndId", {name, id, policy, type}), cacheOps);
}

ADObject AutomountObjectHelper::findEntries(const std::string& mapName, const std::string& key,
                                            const CacheOps& cacheOps)
{
    return recordingFinders().object(call("findEntries", {mapName, key}), cacheOps);
}

ADObject AutoMapObjectHelper::findMapByName(const std::string& mapName, const CacheOps& cacheOps)
{
    return recordingFinders().object(call("findMapByName", {mapName}), cacheOps);
}

ADObject NetgroupObjectHelper::findNetgroupByName(const std::string& name, const CacheOps& cacheOps)
{
    return recordingFinders().object(call("findNetgroupByName", {name}), cacheOps);
}

ADObjectList NetgroupObjectHelper::findNetgroupsByTriple(const std::string& name, const std::string& triple,
                                                         const CacheOps& cacheOps)
{
    // A triple keeps its own commas and brackets: name "staff" with "(h,u,d)" gives
    // "findNetgroupsByTriple(staff,(h,u,d))".
    return recordingFinders().list(call("findNetgroupsByTriple", {name, triple}), cacheOps);
}

ADObject UserObjectHelper::findUserByUnixName(const std::string& name, int cacheOps, bool storeNegative)
{
    // storeNegative is part of the key, so "findUserByUnixName(alice,true)" and
    // "findUserByUnixName(alice,false)" are scripted separately. The cast makes flags of -1 appear
    // as 4294967295 in the log.
    return recordingFinders().object(call("findUserByUnixName", {name, storeNegative ? "true" : "false"}),
                                     static_cast<uint32_t>(cacheOps));
}

}  // namespace vexo
