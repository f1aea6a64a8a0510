// What the loader's units share: the channel, attribute reads with a
// default, and the paged walk of one section below a container.
#pragma once

#include <memory>
#include <string>

#include "adobject/adobject.h"
#include "cache/cacheops.h"
#include "runtime/log.h"

class ADCacheBinding;

namespace vexo {

class LdapPagedSearchData2;

namespace sam {

// "sam.loader".
const LoggerPtr& loaderLogger();
// The attribute's first value when it has one, else "".
std::string firstValueOrEmpty(ADObject& object, const char* name);

// The objects one level below a container, in pages of 500, through the
// cache with the section's flags; ends at the first missing object or one
// without attributes.
class SectionWalk {
public:
    SectionWalk(ADCacheBinding* binding, const std::string& containerDN, const char* const* attrs, CacheOps cacheOps,
                const std::string& filter = "(objectclass=*)");
    ~SectionWalk();
    SectionWalk(const SectionWalk&) = delete;
    SectionWalk& operator=(const SectionWalk&) = delete;

    // False at the end.
    bool next(ADObject& object);

private:
    std::unique_ptr<LdapPagedSearchData2> m_search;
    bool m_done = false;
};

}  // namespace sam
}  // namespace vexo
