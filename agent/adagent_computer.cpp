// The agent's computer object: finding it, the test that it is usable
// through a binding, the site names written onto it and the zone GUID read
// from it. Channel "base.adagent".
#include "agent/adagent.h"

#include "adobject/entry_value.h"
#include "binding/dnhelpers.h"
#include "cache/adcachebind.h"
#include "objecthelper/computeroh.h"
#include "objecthelper/extschema.h"
#include "objecthelper/zonehier.h"
#include "runtime/log.h"
#include "runtime/osutil.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "wire/dn.h"

#include <strings.h>

namespace {

const vexo::LoggerPtr& computerLogger()
{
    static const vexo::LoggerPtr logger = vexo::getLogger("base.adagent");
    return logger;
}

constexpr int kComputerRc = 1027;
constexpr int kSubtree = 2;

void save(const std::string& name, const std::string& value) { vexo::saveSetting(name, value, 1, 1, 1); }

}  // namespace

vexo::ADObject ADAgent::findComputer(ADBind* binding, bool readCache)
{
    VEXO_LOG(computerLogger(), vexo::Logger::DEBUG, "Finding computer object (readCache=%s) ...",
             readCache ? "true" : "false");
    ADBind* use = binding != nullptr ? binding : dcBinding;
    auto* cached = dynamic_cast<ADCacheBinding*>(use);
    const char* const* attrs = vexo::ComputerObjectHelper::attrList();
    const vexo::CacheOps cacheOps = readCache ? 7 : 271;
    const std::string account = vexo::machineAccountName();
    vexo::ADObject answer(static_cast<vexo::ADObjectImpl*>(nullptr));
    try {
        const vexo::Guid guid = getComputerGuid();
        if (!guid.isNull()) {
            const std::string dn = guid.toExtendedDN();
            answer = cached != nullptr ? cached->fetch(dn, attrs, "(objectclass=*)", cacheOps, false)
                                       : use->fetch(dn, attrs, "(objectclass=*)", false);
        } else {
            const std::string filter = "(samAccountName=" + vexo::escapeFilterValue(account) + ")";
            const std::string base = domainToLowerCaseDN(domain);
            vexo::ADObjectList found = cached != nullptr
                                           ? cached->search(filter, base, attrs, kSubtree, 0, cacheOps, false, false)
                                           : use->search(filter, base, attrs, kSubtree, 0, false, false);
            if (found && found->size() == 1) {
                answer = found->front();
            } else if (found && found->size() > 1) {
                std::string text = "Our computer's SAM name is not unique:";
                for (vexo::ADObject entry : *found)
                    text += " " + vexo::entryValue(entry, "_dn");
                VEXO_LOG(computerLogger(), vexo::Logger::ERROR, "%s", text.c_str());
            }
        }
    } catch (const LDAPException& error) {
        VEXO_LOG(computerLogger(), vexo::Logger::DEBUG, "findComputer LDAP Exception: %s", error.what());
    }
    if (answer && !vexo::isEmptyObject(answer)) {
        VEXO_LOG(computerLogger(), vexo::Logger::DEBUG, "Found our computer object %s",
                 vexo::entryValue(answer, "_dn").c_str());
        return answer;
    }
    throw BaseException(__FILE__, __LINE__,
                        vexo::stringPrintf("Unable to fetch our computer object from AD: %s", account.c_str()),
                        kComputerRc);
}

bool ADAgent::isComputerAccountEnabled(ADBind* binding)
{
    try {
        vexo::ADObject computer = findComputer(binding, false);
        const int control = vexo::getIntAttr(computer, "userAccountControl", 0);
        if ((control & 2) != 0)
            throw BaseException(__FILE__, __LINE__, "machine account is disabled", kComputerRc);
        return true;
    } catch (const VEXOException&) {
        return false;
    }
}

void ADAgent::updateSiteInfo2ComputerObject(const std::string& preferredSite, const std::string& subnetSite)
{
    if (!daemonMode)
        return;
    try {
        vexo::ADObject computer = findComputer(nullptr, false);
        if (strcasecmp(vexo::entryValue(computer, "_PreferredSite").c_str(), preferredSite.c_str()) == 0 &&
            strcasecmp(vexo::entryValue(computer, "_SubnetSite").c_str(), subnetSite.c_str()) == 0)
            return;
        computer["_PreferredSite"] = preferredSite;
        computer["_SubnetSite"] = subnetSite;
        vexo::ADObject target = vexo::ComputerObjectHelper::packVEXOData4Target(computer);
        VEXO_LOG(computerLogger(), vexo::Logger::DEBUG,
                 "Update site infomation(PreferredSite:%s, SubnetSite:%s) to computer object(dn=%s)",
                 preferredSite.c_str(), subnetSite.c_str(), vexo::entryValue(computer, "_dn").c_str());
        dcBinding->update(target, -1);
    } catch (const std::exception& error) {
        VEXO_LOG(computerLogger(), vexo::Logger::DEBUG, "Failed to update site information to computer object:%s",
                 error.what());
    }
}

void ADAgent::searchAndStoreGUID()
{
    VEXO_LOG(computerLogger(), vexo::Logger::DEBUG, "%s", "Searching for zone GUID");
    try {
        vexo::ADObject computer = findComputer(nullptr, false);
        {
            const vexo::SID& sid = computer.getSID();
            vexo::Lock lock(stateMutex);
            computerGuid = computer.getGuid();
            domainSid = sid.isNull() ? vexo::SID() : sid.domainSID();
        }
        const std::string previousName = vexo::loadSetting("zonename");
        if (computer.attributeExists("_ZoneGuid", true)) {
            const std::string newZone =
                vexo::guidToHex(vexo::guidFromString(vexo::entryValue(computer, "_ZoneGuid")));
            vexo::ADObject zoneObject = find(vexo::Guid(newZone), vexo::getZoneObjectAttrs(), vexo::CacheOps(7));
            const std::string current = getZoneGuid();
            if (!zoneObject || vexo::isEmptyObject(zoneObject)) {
                if (newZone != current)
                    VEXO_LOG(computerLogger(), vexo::Logger::WARN,
                             "Unable to switch zone from \"%s\" to \"%s\", continue to use old zone GUID.",
                             current.c_str(), newZone.c_str());
                throw vexo::NotFoundException(
                    __FILE__, __LINE__, vexo::stringPrintf("Unable to get zone object using guid %s.", newZone.c_str()),
                    -1);
            }
            const std::string newName = vexo::entryValue(zoneObject, "_dn");
            VEXO_LOG(computerLogger(), vexo::Logger::DEBUG, "using AD zone name: %s, previous zone name: %s",
                     newName.c_str(), previousName.c_str());
            save("zonename", newName);
            std::string newSchema = vexo::entryValue(zoneObject, "_Schema");
            vexo::appendZoneVersion(newSchema, zoneObject);
            const std::string previousSchema = vexo::loadSetting("schema");
            if (newZone != current || newSchema != previousSchema) {
                VEXO_LOG(computerLogger(), vexo::Logger::INFO,
                         "Changing zone from \"%s\"(schema=%s) to \"%s\"(schema=%s)", current.c_str(),
                         previousSchema.c_str(), newZone.c_str(), newSchema.c_str());
                {
                    vexo::Lock lock(stateMutex);
                    zone = newZone;
                }
                ScheduleBGAllCacheFlush();
                save("zone", newZone);
                save("schema", newSchema);
                vexo::ZoneHierarchy& hierarchy = vexo::ZoneHierarchy::instance();
                hierarchy.clear();
                if (std::shared_ptr<vexo::ExtSchema> schema = hierarchy.getSchema(1))
                    schema->setZoneGuid(newZone, true);
            }
        } else {
            std::shared_ptr<vexo::ExtSchema> schema = vexo::ZoneHierarchy::instance().getSchema(1);
            const std::string type = schema ? schema->getType() : std::string("NULL");
            if (type != "NULL" && type != "NULL_AUTO")
                VEXO_LOG(computerLogger(), vexo::Logger::ERROR, "%s", "Zone guid not set in Computer attribute!");
        }
    } catch (const VEXOException& error) {
        VEXO_LOG(computerLogger(), vexo::Logger::DEBUG, "Unable to get our computer or zone GUID: %s", error.what());
    }
}
