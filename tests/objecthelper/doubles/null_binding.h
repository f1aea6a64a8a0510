// A directory binding that is never used: the helpers hand it on to the
// zone schema, which tests compare by address.
#pragma once

#include "binding/binding.h"

namespace vexo::test {

class NullBinding : public Binding {
public:
    std::string getServer() override { return {}; }
    ADObject fetch(const std::string&, AttrList, const std::string&, bool) override { return ADObject(); }
    ADObjectList search(const std::string&, const std::string&, AttrList, int, int, bool, bool) override
    {
        return ADObjectList();
    }
    ADObjectList children(ADObject, AttrList) override { return ADObjectList(); }
    void add(ADObject) override {}
    void rename(ADObject, const std::string&) override {}
    void update(ADObject, int) override {}
    void remove(ADObject, bool) override {}
    void doPagedSearch(boost::shared_ptr<PagedObjectListImpl>, int) override {}
    void doPagedSearch(PagedObjectListImpl&, int) override {}
    boost::shared_ptr<PagedObjectListImpl> pagedSearch(int, const std::string&, const std::string&, AttrList,
                                                       bool) override
    {
        return {};
    }
    bool isConnected() override { return false; }
};

}  // namespace vexo::test
