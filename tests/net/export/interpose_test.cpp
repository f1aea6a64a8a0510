// The export unit takes over host-name resolution for the whole process: a
// library linked into the program and a copy loaded with dlopen both resolve
// a name that only the configured DNS server knows, while the system
// library's own resolver, pointed at a silent server, does not find it.

#include "runtime/osutil.h"
#include "tests/support/build_paths.h"
#include "tests/support/dnsmasq.h"
#include "tests/support/netenv.h"
#include "tests/support/nftdrop.h"
#include "tests/support/sandbox.h"
#include "runtime/properties.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <netdb.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

extern "C" int vexo_probe_getaddrinfo(const char* name, char* out, size_t len);
extern "C" int vexo_probe_gethostbyname(const char* name, char* out, size_t len);

using vexo::test::Dnsmasq;
using vexo::test::NftDrop;
using vexo::test::randomLabel;
using vexo::test::randomLoopbackAddress;
using vexo::test::Sandbox;

namespace {

using ProbeFn = int (*)(const char*, char*, size_t);
using GetAddrInfoFn = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
using FreeAddrInfoFn = void (*)(struct addrinfo*);

void writeFile(const std::string& path, const std::string& content)
{
    ::unlink(path.c_str());
    std::ofstream out(path, std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << path;
}

std::string viaProbe(ProbeFn probe, const std::string& name)
{
    char out[64] = {};
    const int rc = probe(name.c_str(), out, sizeof(out));
    return rc == 0 ? std::string(out) : "rc=" + std::to_string(rc);
}

TEST(ResolverExport, LibrariesResolveThroughTheConfiguredServer)
{
    const std::string shortName = "h" + randomLabel(9);
    Sandbox sb;
    sb.privateNetwork().hostname(shortName).run([&] {
        const std::string domain = randomLabel(8) + ".test";
        const std::string name = randomLabel() + "." + domain;
        const std::string address = randomLoopbackAddress();
        const std::string selfAddress = randomLoopbackAddress();
        Dnsmasq dns;
        dns.hostRecord(name, {address}).hostRecord(shortName + "." + domain, {selfAddress}).localZone(domain);
        dns.start();

        // The system library's resolver is pointed at a server whose
        // packets vanish.
        const std::string silent = randomLoopbackAddress();
        NftDrop drop;
        drop.dropInput(silent, 53, "udp").dropInput(silent, 53, "tcp");
        writeFile("/etc/resolv.conf", "nameserver " + silent + "\noptions timeout:1 attempts:1\n");
        ::mkdir("/etc/tolvenor", 0755);
        writeFile("/etc/tolvenor/tolvenor.conf", "dns.servers=" + dns.address() + "\ndns.search=" + domain + "\n");
        vexo::Props(false, true);

        // Linked in.
        EXPECT_EQ(viaProbe(vexo_probe_getaddrinfo, name), address);
        EXPECT_EQ(viaProbe(vexo_probe_gethostbyname, name), address);

        // Loaded at run time.
        void* handle = dlopen(VEXO_PROBE_DL_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        auto loadedGetAddrInfo = reinterpret_cast<ProbeFn>(dlsym(handle, "vexo_probe_getaddrinfo"));
        auto loadedGetHostByName = reinterpret_cast<ProbeFn>(dlsym(handle, "vexo_probe_gethostbyname"));
        ASSERT_NE(loadedGetAddrInfo, nullptr);
        ASSERT_NE(loadedGetHostByName, nullptr);
        EXPECT_NE(reinterpret_cast<void*>(loadedGetAddrInfo), reinterpret_cast<void*>(&vexo_probe_getaddrinfo));
        EXPECT_EQ(viaProbe(loadedGetAddrInfo, name), address);
        EXPECT_EQ(viaProbe(loadedGetHostByName, name), address);
        dlclose(handle);

        // The system library's own getaddrinfo does not know the name.
        auto systemGetAddrInfo = reinterpret_cast<GetAddrInfoFn>(dlsym(RTLD_NEXT, "getaddrinfo"));
        auto systemFreeAddrInfo = reinterpret_cast<FreeAddrInfoFn>(dlsym(RTLD_NEXT, "freeaddrinfo"));
        ASSERT_NE(systemGetAddrInfo, nullptr);
        ASSERT_NE(systemFreeAddrInfo, nullptr);
        EXPECT_NE(reinterpret_cast<void*>(systemGetAddrInfo), reinterpret_cast<void*>(&::getaddrinfo));
        struct addrinfo hints;
        std::memset(&hints, 0, sizeof(hints));
        hints.ai_family = AF_INET;
        struct addrinfo* list = nullptr;
        EXPECT_NE(systemGetAddrInfo(name.c_str(), nullptr, &hints, &list), 0);
        if (list != nullptr) {
            systemFreeAddrInfo(list);
        }

        // The host's full name is known only to the configured server,
        // under the configured search domain.
        EXPECT_EQ(vexo::fullHostName(), shortName + "." + domain);
    });
}

}  // namespace
