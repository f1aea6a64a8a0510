// A zone account's extended attributes (the AIX and HP-UX account
// attributes of its kind's tables) from its zone object into the record.
#include "localacct/handler.h"
#include "objecthelper/extattr.h"
#include "runtime/log.h"

namespace vexo {

namespace {

void loadTable(LocalAccountHandler::LocalObj& account, ADObject& zoneObject, const ExtAttrTable& table,
               const char* kind)
{
    const LoggerPtr logger = getLogger("base.lah");
    for (const std::string& name : table.cacheNames()) {
        if (!zoneObject.attributeExists(name, true)) {
            VEXO_LOG(logger, Logger::TRACE, "Loading extended %s attributes: vexoName %s does not exist", kind,
                     name.c_str());
            continue;
        }
        const ExtAttrDef& entry = table.entry(table.keyOf(name));
        const ADValues& values = zoneObject[name].m_values;
        std::string value;
        if (entry.multiValued == 0) {
            value = values.front();
        } else {
            for (const std::string& item : values) {
                if (!value.empty() || &item != &values.front())
                    value += ',';
                value += item;
            }
        }
        account.extAttrs[name] = value;
        VEXO_LOG(logger, Logger::TRACE, "Loading extended %s attribute: vexoName %s value %s", kind, name.c_str(),
                 value.c_str());
    }
}

}  // namespace

// Users take the AIX user table, then the HP-UX user table; groups the
// AIX group table.
void LocalAccountHandler::setupExtendedAttrsEx(LocalObj& account, ADObject& zoneObject)
{
    const bool user = account.kind == LOCAL_KIND_USER;
    const char* kind = user ? "user" : "group";
    VEXO_LOG(getLogger("base.lah"), Logger::DEBUG, "Loading extended attributes for %s %s", kind,
             account.name.c_str());
    account.extAttrs.clear();
    if (user) {
        loadTable(account, zoneObject, aixUserAttrTable(), kind);
        loadTable(account, zoneObject, hpuxUserAttrTable(), kind);
    } else {
        loadTable(account, zoneObject, aixGroupAttrTable(), kind);
    }
}

}  // namespace vexo
