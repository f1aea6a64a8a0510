// What the standard zone's peer tests share: the agent session of the
// helper peers with its domain binding and a global-catalog binding to dc1
// (port 3268), each a caching binding over a directory binding that records
// the reads reaching the server; and the lab's zone data as python3-samba
// reads it from the DC's own database.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "binding/adbinding.h"
#include "cache/adcachebind.h"
#include "cache/cache_agent.h"
#include "objecthelper/zonehier.h"
#include "runtime/string_util.h"
#include "tests/objecthelper/support/agent_session.h"
#include "tests/support/lab.h"
#include "tests/wire/unit/oracle.h"
#include "wire/dn.h"

namespace vexo::test {

// A directory binding that records "fetch <dn> <attributes, comma-separated>",
// "search <filter> @ <base> s<scope>" and "paged <filter> @ <base>" of every
// read that reaches the server.
class RecordingADBinding : public ADBinding {
public:
    using ADBinding::ADBinding;
    using LDAPBinding::pagedSearch;
    using LDAPBinding::search;

    ADObject fetch(const std::string& dn, AttrList attrs, const std::string& filter, bool keepExtendedDN) override
    {
        std::string names;
        for (AttrList name = attrs; name != nullptr && *name != nullptr; ++name)
            names += (names.empty() ? "" : ",") + std::string(*name);
        record("fetch " + dn + " " + (names.empty() ? "*" : names));
        return ADBinding::fetch(dn, attrs, filter, keepExtendedDN);
    }
    ADObjectList search(const std::string& filter, const std::string& base, AttrList attrs, int scope,
                        int sizeLimit, bool keepExtendedDN, bool paged) override
    {
        record("search " + filter + " @ " + base + " s" + std::to_string(scope));
        return ADBinding::search(filter, base, attrs, scope, sizeLimit, keepExtendedDN, paged);
    }
    boost::shared_ptr<PagedObjectListImpl> pagedSearch(int pageSize, const std::string& filter,
                                                       const std::string& base, AttrList attrs,
                                                       bool keepExtendedDN) override
    {
        record("paged " + filter + " @ " + base);
        return ADBinding::pagedSearch(pageSize, filter, base, attrs, keepExtendedDN);
    }

    // The reads so far; forgets them.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<std::string> out;
        out.swap(m_reads);
        return out;
    }

private:
    void record(const std::string& read)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_reads.push_back(read);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_reads;
};

// The agent session with recording directory bindings under its domain
// binding (reads) and under a global-catalog binding of its own (gcReads),
// which the agent hands out as its gcBinding; the agent is also the cache
// layer's. The zone levels given are
// loaded (from level 1) and cleared when the session goes.
class KivLabSession {
public:
    explicit KivLabSession(const Lab& lab) : session(lab)
    {
        const std::string realm = toUpper(lab.domain());
        auto dc = std::make_unique<RecordingADBinding>(realm, session.machineCache(), &session.agent->krbContext,
                                                       false, "", "");
        reads = dc.get();
        session.binding->setBinding(std::move(dc));
        gc = std::make_unique<ADCacheBinding>(session.agent.get(), session.machineCache(), realm, "", "", true);
        auto gcDirectory = std::make_unique<RecordingADBinding>(realm, session.machineCache(),
                                                                &session.agent->krbContext, true, "", "");
        gcReads = gcDirectory.get();
        gc->setBinding(std::move(gcDirectory));
        session.agent->gcBinding = gc.get();
        // The enumeration reads reach the agent as the cache layer knows it.
        setCacheAgent(session.agent.get());
    }
    ~KivLabSession()
    {
        setLevels({});
        setCacheAgent(nullptr);
        session.agent->gcBinding = nullptr;
    }
    KivLabSession(const KivLabSession&) = delete;
    KivLabSession& operator=(const KivLabSession&) = delete;

    static void setLevels(std::vector<std::shared_ptr<ExtSchema>> schemas)
    {
        ZoneHierarchy& hierarchy = ZoneHierarchy::instance();
        Lock lock(hierarchy.hierarchyMutex);
        hierarchy.levels.clear();
        if (!schemas.empty())
            hierarchy.levels.emplace_back();
        for (auto& schema : schemas)
            hierarchy.levels.push_back(ZoneLevel{ADObject(static_cast<ADObjectImpl*>(nullptr)), std::move(schema)});
        hierarchy.loaded = !hierarchy.levels.empty();
    }

    AgentSession session;
    RecordingADBinding* reads = nullptr;
    std::unique_ptr<ADCacheBinding> gc;
    RecordingADBinding* gcReads = nullptr;
};

// "name<TAB>value" lines of the lab's zone data, read from the DC's own
// database: for each zone (objectCategory container or organizationalUnit
// with a "$VexoZoneVersion" displayName) "zone:<name>" its objectGUID in
// hex, byte order, "zonedn:<name>" its DN, "marker:<name>" its
// displayName and "nis:<name>" "yes" when a "nisdomain:" value is among its
// descriptions, else "no"; "guid:<name>" the dashed
// objectGUID of each zone; "sid:<sAMAccountName>" of vx-alice, vx-u1,
// vx-bob, vx-staff, vx-zc1$ and vx-zc2$; "usn:<cn>" and "dn:<cn>" of the
// extension objects of vx-zone6 and vx-zone6c.
inline std::map<std::string, std::string> labZoneData(const Lab& lab)
{
    const auto lines = runPythonOracle(R"PY(
import sys
import ldb
from samba.auth import system_session
from samba.dcerpc import misc, security
from samba.ndr import ndr_unpack
from samba.param import LoadParm
from samba.samdb import SamDB
dc = sys.stdin.readline().strip()
lp = LoadParm()
lp.load(dc + "/etc/smb.conf")
db = SamDB(url=dc + "/private/sam.ldb", session_info=system_session(), lp=lp)
base = str(db.domain_dn())
zones = db.search(base=base, scope=ldb.SCOPE_SUBTREE,
                  expression="(&(|(objectCategory=container)(objectCategory=organizationalUnit))"
                             "(displayName=$VexoZoneVersion*))",
                  attrs=["name", "objectGUID", "displayName", "description"])
for z in zones:
    name = str(z["name"][0])
    print("zone:%s\t%s" % (name, bytes(z["objectGUID"][0]).hex()))
    print("marker:%s\t%s" % (name, z["displayName"][0]))
    nis = [str(d) for d in z.get("description", []) if str(d).startswith("nisdomain:")]
    print("nis:%s\t%s" % (name, "yes" if nis else "no"))
    print("zonedn:%s\t%s" % (name, z.dn))
    print("guid:%s\t%s" % (name, ndr_unpack(misc.GUID, z["objectGUID"][0])))
for account in ["vx-alice", "vx-u1", "vx-bob", "vx-staff", "vx-zc1$", "vx-zc2$"]:
    res = db.search(base=base, scope=ldb.SCOPE_SUBTREE, expression="(sAMAccountName=%s)" % account,
                    attrs=["objectSid"])
    print("sid:%s\t%s" % (account, ndr_unpack(security.dom_sid, res[0]["objectSid"][0])))
for zone in ["vx-zone6", "vx-zone6c"]:
    for e in db.search(base="CN=%s,CN=Zones,%s" % (zone, base), scope=ldb.SCOPE_SUBTREE,
                       expression="(objectClass=serviceConnectionPoint)", attrs=["cn", "uSNChanged"]):
        print("usn:%s\t%s" % (e["cn"][0], e["uSNChanged"][0]))
        print("dn:%s\t%s" % (e["cn"][0], e.dn))
)PY",
                                       {lab.dir() + "/dc"}, false);
    std::map<std::string, std::string> data;
    for (const std::string& line : lines) {
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos)
            data[line.substr(0, tab)] = line.substr(tab + 1);
    }
    if (data.count("zone:vx-zone6") == 0)
        throw std::runtime_error("the lab has no vx-zone6: is its directory data set loaded?");
    return data;
}

// The reads among those given that begin with prefix.
inline std::vector<std::string> readsStarting(const std::vector<std::string>& reads, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& read : reads) {
        if (read.rfind(prefix, 0) == 0)
            out.push_back(read);
    }
    return out;
}

}  // namespace vexo::test
