// Contexts, clones and their state on many threads at once, and the
// locator's per-thread forced controller.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "krb5/dc_lookup.h"
#include "krb5/find_kdc.h"
#include "krb5/krb5ext/krb5ext.h"
#include "runtime/thread_count.h"
#include "tests/support/child.h"

namespace {

thread_local std::string forcedKdc;

// Every thread pins its own controller; all of them are up and writable.
class PerThreadLookup : public vexo::DcLookup {
public:
    std::string getForcedKdc(const std::string&) override { return forcedKdc; }
    bool checkForcedKdc() override { return true; }
    vexo::DCInfoPtr getDCInfo(const std::string& name) override
    {
        auto info = std::make_shared<vexo::DCInfo>();
        info->name = name;
        info->up = true;
        info->flags = vexo::DCInfo::FLAG_WRITABLE;
        return info;
    }
    void getDCsForDomain(const std::string&, int, vexo::SrvEntryList&, int) override {}
};

std::atomic<int> live{0};
krb5_error_code copyCount(void* source, void** destination)
{
    *destination = new int(*static_cast<int*>(source));
    ++live;
    return 0;
}
void freeCount(void* data)
{
    delete static_cast<int*>(data);
    --live;
}
krb5_error_code gic(krb5_context, krb5_creds*, krb5_principal, void*, void*, void*, void*)
{
    return 0;
}

TEST(ContextThreads, StateAndForcedControllersStayPerThread)
{
    vexo::test::runInChild([] {
        // Plain threads: declare threaded mode, so the library's locks hold.
        vexo::setThreadCount(true);
        PerThreadLookup lookup;
        vexo::DcLookup* previous = vexo::setDcLookup(&lookup);
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([t, &wrong] {
                const std::string mine = t % 2 == 0 ? "127.0.0.2" : "127.0.0.3";
                forcedKdc = mine;
                int value = t;
                for (int round = 0; round < 50; ++round) {
                    krb5_context context = nullptr;
                    if (vx_krb5_init_context_profile(nullptr, VX_KRB5_INIT_CONTEXT_EMPTY_PROFILE, &context) != 0) {
                        ++wrong;
                        continue;
                    }
                    krb5_set_gic_callback(context, gic, &value, copyCount, freeCount);
                    krb5_set_dc_locator_callback(context, krb5_dc_locator_callback);
                    krb5_context copy = nullptr;
                    if (vx_krb5_copy_context(context, &copy) != 0) {
                        ++wrong;
                    }
                    krb5_dc_locator_list list{nullptr, 0, 0};
                    if (vexo::internal_dc_locator("EXAMPLE.TEST", 2, &list, SOCK_DGRAM, AF_INET, 0, 88, true) != 0 ||
                        list.count != 1) {
                        ++wrong;
                    } else {
                        char text[INET_ADDRSTRLEN];
                        const auto* in = reinterpret_cast<const sockaddr_in*>(list.entries[0]->ai_addr);
                        inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
                        if (mine != text) {
                            ++wrong;
                        }
                    }
                    vexo::clearLocatorList(&list);
                    krb5_free_context(context);
                    if (copy != nullptr) {
                        krb5_free_context(copy);
                    }
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        vexo::setDcLookup(previous);
        EXPECT_EQ(wrong.load(), 0);
        EXPECT_EQ(live.load(), 0);
    });
}

}  // namespace
