// The background refresh of a cached paged search, and the attribute-array
// copies that the paged-search code keeps.
#pragma once

#include "runtime/runqueue.h"

#include <string>

class ADCacheBinding;

namespace vexo {

// Frees every element up to the terminating null, then the array; nothing
// for null.
void freeStringArray(char** array);
// A calloc'd copy with strdup'd names; null for a null array or one whose
// first element is null.
char** dupStringArray(const char* const* array);

// The helpers' static attribute lists: a task keeps such a list by pointer
// and copies any other. Each helper registers its lists when it is made.
void registerStaticAttrList(const char* const* list);
bool isStaticAttrList(const char* const* list);

// Re-runs a whole paged search (flags 0x3, no background) and drops the
// result, so that the objects and the search's marker are stored anew.
class BGPagedSearch : public RandomDelayQueueAble {
public:
    BGPagedSearch(ADCacheBinding* binding, const std::string& pageKey, int pageSize, const std::string& filter,
                  const std::string& base, const char* const* attrs, int scope, int sizeLimit, bool keepExtendedDN);
    ~BGPagedSearch() override;
    BGPagedSearch(const BGPagedSearch&) = delete;
    BGPagedSearch& operator=(const BGPagedSearch&) = delete;

    void run() override;
    // "pagedSearch:" + the page key.
    std::string getID() override;

    // Not owned: the binding outlives its queued tasks.
    ADCacheBinding* binding;
    std::string id;
    int pageSize;
    std::string filter;
    std::string base;
    const char* const* attrs;
    int scope;
    int sizeLimit;
    bool ownsAttrs;
    bool keepExtendedDN;
};

}  // namespace vexo
