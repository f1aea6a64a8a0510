// A DcLookup answered from tables, put in place for the object's lifetime.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "krb5/dc_lookup.h"

namespace vexo::test {

// Answers domain controller lookups from in-memory tables that a test fills through the helper
// methods and the public fields. Constructing the object installs it through setDcLookup and keeps
// the pointer that call returns; destruction installs that pointer again, so nested instances must
// be destroyed in reverse order of creation. A lookup that finds no entry gives an empty string, a
// null pointer or an untouched result list, not an error.
class TableDcLookup : public DcLookup {
public:
    TableDcLookup() { m_previous = setDcLookup(this); }
    ~TableDcLookup() override { setDcLookup(m_previous); }
    TableDcLookup(const TableDcLookup&) = delete;
    TableDcLookup& operator=(const TableDcLookup&) = delete;

    void controller(const std::string& name, bool up, bool writable)
    {
        auto info = std::make_shared<DCInfo>();
        info->name = name;
        info->up = up;
        info->flags = writable ? DCInfo::FLAG_WRITABLE : 0;
        infos[name] = info;
    }
    void add(const std::string& domain, int type, const std::string& host, int port)
    {
        SrvEntry e;
        e.host = host;
        e.port = port;
        lists[{domain, type}].push_back(e);
    }

    std::map<std::string, std::string> forced;  // domain (lower case) -> KDC
    bool check = false;
    bool raise = false;
    std::set<std::string> failing;  // domains whose list request raises
    std::map<std::string, DCInfoPtr> infos;
    std::map<std::pair<std::string, int>, SrvEntryList> lists;
    std::vector<std::pair<int, int>> asked;  // (service type, flags) of each list request

    std::string getForcedKdc(const std::string& domain) override
    {
        // The key is compared exactly as passed, so EXAMPLE.TEST misses an entry stored as
        // example.test.
        auto f = forced.find(domain);
        return f != forced.end() ? f->second : "";
    }
    bool checkForcedKdc() override { return check; }
    DCInfoPtr getDCInfo(const std::string& name) override
    {
        auto f = infos.find(name);
        return f != infos.end() ? f->second : nullptr;
    }
    void getDCsForDomain(const std::string& domain, int serviceType, SrvEntryList& result, int flags) override
    {
        // Recorded before the throw below, so a request that fails still shows up here.
        asked.emplace_back(serviceType, flags);
        if (raise || failing.count(domain) != 0) {
            throw std::runtime_error("network state failure");
        }
        auto f = lists.find({domain, serviceType});
        if (f != lists.end()) {
            // Appends in the order of the add() calls and keeps whatever the caller already had in
            // result.
            result.insert(result.end(), f->second.begin(), f->second.end());
        }
    }

private:
    DcLookup* m_previous = nullptr;
};

}  // namespace vexo::test
