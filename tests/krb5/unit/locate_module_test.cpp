// The locate module opened directly: it declines unless the program
// carries a DC locator for the context, and hands the locator's entries
// to the library's callback.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "krb5/find_kdc.h"
#include "krb5/krb5ext/locate_dispatch.h"
#include "net/kivaddrinfo.h"
#include "tests/support/child.h"

namespace {

using vexo::test::runInChild;

struct Seen {
    std::vector<std::pair<int, int>> entries;  // socket type, port
};

int record(void* data, int socktype, struct sockaddr* addr)
{
    auto* seen = static_cast<Seen*>(data);
    seen->entries.emplace_back(socktype, ntohs(reinterpret_cast<sockaddr_in*>(addr)->sin_port));
    return 0;
}

std::vector<std::string> asked;
krb5_error_code answerCode = 0;
krb5_error_code recordingLocator(krb5_context, const krb5_data* realm, krb5_dc_locator_list* list, int socktype,
                                 int family, const char* service, int port)
{
    asked.push_back(std::string(realm->data, realm->length) + " " + std::to_string(socktype) + " " +
                    std::to_string(family) + " " + service + " " + std::to_string(port));
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = socktype;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* chain = nullptr;
    EXPECT_EQ(vexo::resolver::getAddrInfo("127.0.0.2", std::to_string(port).c_str(), &hints, &chain), 0);
    EXPECT_EQ(vexo::addToLocatorList(list, chain), 0);
    return answerCode;
}

class Module {
public:
    Module()
    {
        const std::string path = std::string(VEXO_LOCATE_MODULE_DIR) + "/vexo_locate.so";
        m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m_handle == nullptr) {
            ADD_FAILURE() << "cannot open " << path << ": " << dlerror();
            return;
        }
        table = static_cast<const krb5plugin_service_locate_ftable*>(dlsym(m_handle, "service_locator"));
    }
    ~Module()
    {
        if (m_handle != nullptr) {
            dlclose(m_handle);
        }
    }
    const krb5plugin_service_locate_ftable* table = nullptr;

private:
    void* m_handle = nullptr;
};

TEST(LocateModule, DeclinesWithoutLocatorAndForAdminServices)
{
    runInChild([] {
        Module module;
        ASSERT_NE(module.table, nullptr);
        EXPECT_EQ(module.table->minor_version, 0);
        krb5_context context = nullptr;
        ASSERT_EQ(vx_krb5_init_context_profile(nullptr, VX_KRB5_INIT_CONTEXT_EMPTY_PROFILE, &context), 0);
        void* data = nullptr;
        ASSERT_EQ(module.table->init(context, &data), 0);
        Seen seen;
        EXPECT_EQ(module.table->lookup(data, locate_service_kdc, "EXAMPLE.TEST", SOCK_DGRAM, AF_UNSPEC, record, &seen),
                  KRB5_PLUGIN_NO_HANDLE);
        ASSERT_EQ(krb5_set_dc_locator_callback(context, recordingLocator), 0);
        for (auto svc : {locate_service_kadmin, locate_service_krb524}) {
            EXPECT_EQ(module.table->lookup(data, svc, "EXAMPLE.TEST", SOCK_DGRAM, AF_UNSPEC, record, &seen),
                      KRB5_PLUGIN_NO_HANDLE);
        }
        EXPECT_TRUE(asked.empty());
        EXPECT_TRUE(seen.entries.empty());
        module.table->fini(data);
        krb5_free_context(context);
    });
}

TEST(LocateModule, ForwardsTheLocatorsEntriesAndCode)
{
    runInChild([] {
        Module module;
        ASSERT_NE(module.table, nullptr);
        krb5_context context = nullptr;
        ASSERT_EQ(vx_krb5_init_context_profile(nullptr, VX_KRB5_INIT_CONTEXT_EMPTY_PROFILE, &context), 0);
        ASSERT_EQ(krb5_set_dc_locator_callback(context, recordingLocator), 0);
        void* data = nullptr;
        ASSERT_EQ(module.table->init(context, &data), 0);
        Seen seen;
        EXPECT_EQ(module.table->lookup(data, locate_service_kdc, "EXAMPLE.TEST", SOCK_DGRAM, AF_UNSPEC, record, &seen),
                  0);
        EXPECT_EQ(module.table->lookup(data, locate_service_master_kdc, "EXAMPLE.TEST", SOCK_STREAM, AF_UNSPEC, record,
                                       &seen),
                  0);
        EXPECT_EQ(module.table->lookup(data, locate_service_kpasswd, "EXAMPLE.TEST", SOCK_DGRAM, AF_INET, record,
                                       &seen),
                  0);
        EXPECT_EQ(asked, (std::vector<std::string>{"EXAMPLE.TEST 2 2 _kerberos 88", "EXAMPLE.TEST 1 2 _kerberos 88",
                                                   "EXAMPLE.TEST 2 2 _kpasswd 464"}));
        EXPECT_EQ(seen.entries, (std::vector<std::pair<int, int>>{{SOCK_DGRAM, 88}, {SOCK_STREAM, 88}, {SOCK_DGRAM, 464}}));
        answerCode = KRB5_REALM_CANT_RESOLVE;
        Seen none;
        EXPECT_EQ(module.table->lookup(data, locate_service_kdc, "EXAMPLE.TEST", SOCK_DGRAM, AF_UNSPEC, record, &none),
                  KRB5_REALM_CANT_RESOLVE);
        EXPECT_TRUE(none.entries.empty());
        module.table->fini(data);
        krb5_free_context(context);
    });
}

}  // namespace
