// URL resolution of the library additions: URLs that name no server, or the
// joined domain, become URLs of the joined domain's controller or global
// catalog, from the settings files first and site-aware SRV records second.
// Internal to ldapext/.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace lx::detail {

// One usable SRV record of an answer.
struct SrvTarget {
    std::uint16_t priority = 0;
    std::uint16_t weight = 0;
    std::uint16_t port = 0;
    std::string target;  // at most 253 characters
};

// The SRV records of a DNS answer whose port is not 0 and whose target is
// not empty: 0, or 52 when the answer does not parse or holds none.
int srv_answer_records(const unsigned char* answer, int length, std::vector<SrvTarget>* records);

// Ascending priority; within a priority the weighted order of RFC 2782.
void srv_order(std::vector<SrvTarget>& records, std::minstd_rand& random);

// "target:port" items joined by blanks, in the order above.
std::string srv_item_list(const std::vector<SrvTarget>& records);

// SRV query of a full name (res_nquery, class IN): 0 with the item list,
// -9 for an empty name, 52 when DNS has no usable record.
int srv_hostlist(const std::string& query, std::string* out);

// Settings by selector: 0 domain, 1 site, 2 domaincontroller, 3 host,
// 4 prew2k.host, 5 globalcatalog, 6 forest; -9 for any other.
int kset_setting_name(int selector, std::string* out);

// The LDAP controller of the domain's controller list ("dc.<domain>"
// lower-cased, the text between "LDAP:" and the next ",").
int get_dc_from_dcpairlist(const char* domain, std::string* out);

// Blank-separated "host:port" items of the domain's controllers or global
// catalogs, the site's when a site is given. transport: 1 TCP, 2 UDP,
// 3 local (-9). 0, -9, or 52.
int ldap_site_domain2hostlist(const char* domain, const char* site, bool isGC, int transport, std::string* out);

// The controller list's LDAP controller with ":389", else "_ldap._tcp.<domain>".
int ldap_domain2hostlist(const char* domain, std::string* out);

// 1 when the URL's scheme is "gc" (after an optional "<" and "URL:").
int ldap_is_gc_url(const char* url);

// The resolver: 0 with the resolved URL list in *out; -9 for a null out;
// 5 when a bare scheme meets a host that is not joined; else the parse
// error of the candidate, with *out cleared.
int tolvenor_url_parse(const char* url, std::string* out);

// A resolver code as an option result: 1 → -10, 2-10 → -9, others as is.
int urlErrorToOption(int rc);

// A URL list as the library is to see it: each item resolved, "gc://h[:p]"
// items as "ldap://h:p" (3268 when no port is given; *gc set). 0, or the
// option result of the first failing item (urlErrorToOption).
int resolveUriList(const char* urls, std::string* out, bool* gc);

}  // namespace lx::detail
