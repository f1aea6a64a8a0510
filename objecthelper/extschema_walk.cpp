// The enumeration walk of a schema: one type's objects over the pages of a
// paged search per domain, the search and the position kept in the
// caller's cursor between calls. The walk ends when the domains run out
// (DomainNotFoundException); what it hands out is the schema's view of
// each entry (getEnumerationObject), never the raw search result.
#include "binding/binding.h"
#include "binding/ldapbind.h"
#include "cache/adcachebind.h"
#include "cache/session_data.h"
#include "objecthelper/extschema.h"
#include "objecthelper/extschema_walk_internal.h"
#include "runtime/error_util.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

using walk::dnOf;
using walk::none;

// What the walk accepts of the object currentItem gave for an entry of
// type; logs why it drops one.
bool acceptable(DSObjectType type, ADObject& item, const LoggerPtr& logger)
{
    if (type <= DS_COMPUTER) {
        if (item.attributeExists("_UnixName", false))
            return true;
        VEXO_LOG(logger, Logger::DEBUG, "Skipping override item (%s)", dnOf(item).c_str());
        return false;
    }
    if (type >= DS_NETGROUP && type <= DS_AUTOMOUNT_MAP) {
        const std::string cn = entryValue(item, "cn");
        if (!cn.empty() && cn[0] == '\x01')
            return false;
        const bool invalid = item.attributeExists("_nssEntryInvalid", false) &&
                             toUpper(entryValue(item, "_nssEntryInvalid")) == "TRUE";
        if (!item.attributeExists("_negativeResponse", false) && !invalid)
            return true;
        VEXO_LOG(logger, Logger::DEBUG, "Skipping invalid NSS item (%s)", dnOf(item).c_str());
        return false;
    }
    return true;
}

}  // namespace

ADObject ExtSchema::currentItem(SessionData& session, DSObjectType type)
{
    SessionCursor& cursor = session.cursor(type);
    if (!cursor.pagedPosition || !session.isListStarted(type) || session.isListEnded(type))
        return none();
    ADObject object = **cursor.pagedPosition;
    VEXO_LOG(walk::schemaLogger(), Logger::DEBUG, "session: %p, item: %s", static_cast<void*>(&session),
             dnOf(object).c_str());
    return getEnumerationObject(object, walk::enumerationCategory(type), cursor.cacheOps);
}

ADObject ExtSchema::nextItem(SessionData& session, DSObjectType type)
{
    const LoggerPtr logger = walk::schemaLogger();
    SessionCursor& cursor = session.cursor(type);
    if (type == DS_GROUP && cursor.unfinishedGroup != 0) {
        VEXO_LOG(logger, Logger::DEBUG, "nextItem returning unfinished group at %d", cursor.unfinishedGroup);
        return currentItem(session, DS_GROUP);
    }
    if (!session.isListStarted(type))
        session.startList(type, 1, walk::ENUMERATION_OPS);

    // The list and the position live in the cursor; a domain that is done
    // or fails drops both.
    const auto nextDomain = [&cursor] {
        cursor.releasePaged();
        ++cursor.domainIndex;
    };
    ADObject result = none();
    for (;;) {
        if (!isEmptyObject(result)) {
            ++cursor.returned;
            return result;
        }
        ADObject raw = none();
        try {
            ADCacheBinding* binding = getEnumerationBind(cursor.domainIndex, type);
            if (!cursor.pagedResults) {
                CacheOps ops = walk::ENUMERATION_OPS;
                cursor.pagedResults = std::make_unique<PagedObjectList>(
                    searchObjectsOfType(type, cursor.domainIndex, std::string(), ops, true));
                const std::string filter = getEnumerationFilter(type);
                const PagedObjectList& list = *cursor.pagedResults;
                if (!list || !list->objects || list->objects->empty()) {
                    VEXO_LOG(logger, Logger::DEBUG, "No unix %ss in domain %d.  Search: %s", categoryName(type),
                             cursor.domainIndex, filter.c_str());
                    nextDomain();
                    continue;
                }
                VEXO_LOG(logger, Logger::DEBUG, "session %p, Search:%s, Items: %d", static_cast<void*>(&session),
                         filter.c_str(), static_cast<int>(list->objects->size()));
            }
            PagedObjectList& list = *cursor.pagedResults;
            if (!cursor.pagedPosition)
                cursor.pagedPosition = std::make_unique<ADObjectListImpl::iterator>(list->objects->begin());
            else
                ++*cursor.pagedPosition;
            if (*cursor.pagedPosition == list->objects->end()) {
                if (list->lastPage || binding == nullptr) {
                    nextDomain();
                    continue;
                }
                binding->nextPage(list, walk::ENUMERATION_OPS);
                if (!list->objects || list->objects->empty()) {
                    nextDomain();
                    continue;
                }
                *cursor.pagedPosition = list->objects->begin();
            }
            raw = **cursor.pagedPosition;
        } catch (const DomainNotFoundException&) {
            cursor.releasePaged();
            cursor.schemaEnded = true;
            cursor.domainIndex = 0;
            return none();
        } catch (const VEXOException& error) {
            cursor.releasePaged();
            if (isServerUnavailable(&error)) {
                VEXO_LOG(logger, Logger::INFO, "nextItem(%s) got exception '%s' -- giving up immediately",
                         categoryName(type), error.what());
                throw;
            }
            VEXO_LOG(logger, Logger::WARN, "nextItem(%s) got exception '%s' -- moving to next domain",
                     categoryName(type), error.what());
            ++cursor.domainIndex;
            continue;
        } catch (...) {
            cursor.releasePaged();
            throw;
        }

        try {
            result = currentItem(session, type);
            if (isEmptyObject(result))
                VEXO_LOG(logger, Logger::INFO, "Skipping invalid object (%s)", dnOf(raw).c_str());
            else if (!acceptable(type, result, logger))
                result = none();
        } catch (const NotFoundException&) {
            VEXO_LOG(logger, Logger::INFO, "Skipping orphaned item (%s)", dnOf(raw).c_str());
            result = none();
        } catch (const VEXOException&) {
            VEXO_LOG(logger, Logger::DEBUG, "Skipping orphaned/unavailable user (%s)", dnOf(raw).c_str());
            result = none();
        }
    }
}

}  // namespace vexo
