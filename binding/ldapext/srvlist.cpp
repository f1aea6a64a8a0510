// SRV host lists: the answer's usable records in RFC 2782 order.
#include "binding/ldapext/urlresolve.h"

#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

namespace lx::detail {
namespace {

constexpr int kAnswerSize = 64 * 1024;
constexpr std::size_t kMaxTarget = 253;
constexpr int kUnavailable = 52;

// Weighted order of one run of equal priority (RFC 2782): pick by a running
// sum of weights, zero weights first so they keep a small chance.
void weightedRun(std::vector<SrvTarget>::iterator first, std::vector<SrvTarget>::iterator last,
                 std::minstd_rand& random)
{
    std::stable_partition(first, last, [](const SrvTarget& r) { return r.weight == 0; });
    for (auto pos = first; pos != last; ++pos) {
        unsigned long total = 0;
        for (auto it = pos; it != last; ++it)
            total += it->weight;
        const unsigned long pick = std::uniform_int_distribution<unsigned long>(0, total)(random);
        unsigned long sum = 0;
        auto chosen = pos;
        for (auto it = pos; it != last; ++it) {
            sum += it->weight;
            if (sum >= pick) {
                chosen = it;
                break;
            }
        }
        std::rotate(pos, chosen, chosen + 1);
    }
}

}  // namespace

int srv_answer_records(const unsigned char* answer, int length, std::vector<SrvTarget>* records)
{
    ns_msg msg{};
    if (answer == nullptr || length <= 0 || ns_initparse(answer, length, &msg) != 0)
        return kUnavailable;
    const int count = ns_msg_count(msg, ns_s_an);
    for (int i = 0; i < count; ++i) {
        ns_rr rr{};
        if (ns_parserr(&msg, ns_s_an, i, &rr) != 0)
            return kUnavailable;
        if (ns_rr_type(rr) != ns_t_srv || ns_rr_rdlen(rr) < 7)
            continue;
        const unsigned char* rdata = ns_rr_rdata(rr);
        SrvTarget r;
        r.priority = ns_get16(rdata);
        r.weight = ns_get16(rdata + 2);
        r.port = ns_get16(rdata + 4);
        char name[NS_MAXDNAME];
        if (ns_name_uncompress(ns_msg_base(msg), ns_msg_end(msg), rdata + 6, name, sizeof name) < 0)
            continue;
        r.target.assign(name, ::strnlen(name, kMaxTarget));
        if (r.port == 0 || r.target.empty() || r.target == ".")
            continue;
        records->push_back(std::move(r));
    }
    return records->empty() ? kUnavailable : 0;
}

void srv_order(std::vector<SrvTarget>& records, std::minstd_rand& random)
{
    std::stable_sort(records.begin(), records.end(),
                     [](const SrvTarget& a, const SrvTarget& b) { return a.priority < b.priority; });
    for (auto first = records.begin(); first != records.end();) {
        auto last = std::find_if(first, records.end(),
                                 [p = first->priority](const SrvTarget& r) { return r.priority != p; });
        weightedRun(first, last, random);
        first = last;
    }
}

std::string srv_item_list(const std::vector<SrvTarget>& records)
{
    std::string list;
    for (const SrvTarget& r : records) {
        if (!list.empty())
            list += ' ';
        list += r.target + ':' + std::to_string(r.port);
    }
    return list;
}

int srv_hostlist(const std::string& query, std::string* out)
{
    if (query.empty())
        return -9;
    struct __res_state state {};
    if (res_ninit(&state) != 0)
        return kUnavailable;
    auto answer = std::make_unique<unsigned char[]>(kAnswerSize);
    const int length = res_nquery(&state, query.c_str(), ns_c_in, ns_t_srv, answer.get(), kAnswerSize);
    res_nclose(&state);
    std::vector<SrvTarget> records;
    if (length < 0 || srv_answer_records(answer.get(), length, &records) != 0)
        return kUnavailable;
    // One process-wide stream, seeded once from the clock.
    static std::mutex lock;
    static std::minstd_rand random(
        static_cast<std::minstd_rand::result_type>(std::chrono::system_clock::now().time_since_epoch().count()));
    {
        std::lock_guard<std::mutex> guard(lock);
        srv_order(records, random);
    }
    *out = srv_item_list(records);
    return 0;
}

}  // namespace lx::detail
