// Address lists from text and the configuration.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "krb5/kerb_wrap.h"
#include "krb5/krb5ext/krb5ext.h"
#include "tests/krb5/unit/krb5_test_env.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"

namespace {

using vexo::test::Krb5Conf;
using vexo::test::RecordCapture;
using vexo::test::runInChild;

// "type:text" of every address (dotted IPv4, NetBIOS bytes as they are).
std::vector<std::string> shown(krb5_address** list)
{
    std::vector<std::string> out;
    for (krb5_address** a = list; a != nullptr && *a != nullptr; ++a) {
        std::string text;
        if ((*a)->addrtype == ADDRTYPE_INET && (*a)->length == 4) {
            char dotted[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, (*a)->contents, dotted, sizeof(dotted));
            text = dotted;
        } else {
            text.assign(reinterpret_cast<char*>((*a)->contents), (*a)->length);
        }
        out.push_back(std::to_string((*a)->addrtype) + ":" + text);
    }
    return out;
}

std::vector<std::string> interfaces()
{
    krb5_context bare = nullptr;
    EXPECT_EQ(vx_krb5_init_context_profile(nullptr, VX_KRB5_INIT_CONTEXT_EMPTY_PROFILE, &bare), 0);
    krb5_address** list = nullptr;
    EXPECT_EQ(krb5_os_localaddr(bare, &list), 0);
    auto out = shown(list);
    krb5_free_addresses(bare, list);
    krb5_free_context(bare);
    return out;
}

std::vector<std::string> fromString(krb5_context context, const char* text)
{
    krb5_address** list = nullptr;
    EXPECT_EQ(krb5_addresses_from_string(context, &list, text), 0);
    auto out = shown(list);
    krb5_free_addresses(context, list);
    return out;
}

std::vector<std::string> with(std::vector<std::string> first, const std::vector<std::string>& rest)
{
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

TEST(Addresses, TextEntriesThenInterfaces)
{
    runInChild([] {
        Krb5Conf conf("[libdefaults]\n extra_addresses = 127.0.0.9\n");
        krb5_context context = nullptr;
        ASSERT_EQ(vx_krb5_init_context_profile(nullptr, 0, &context), 0);
        const auto local = interfaces();
        EXPECT_EQ(fromString(context, ",127.0.0.2,,127.0.0.3,"), with({"2:127.0.0.2", "2:127.0.0.3"}, local));
        EXPECT_EQ(fromString(context, "127.0.0.2 127.0.0.4"), with({"2:127.0.0.2", "2:127.0.0.4"}, local));
        // No text: the configuration's extra addresses, once.
        EXPECT_EQ(fromString(context, ""), with({"2:127.0.0.9"}, local));
        EXPECT_EQ(fromString(context, nullptr), with({"2:127.0.0.9"}, local));
        krb5_address** list = nullptr;
        ASSERT_EQ(vx_krb5_os_localaddr(context, &list), 0);
        EXPECT_EQ(shown(list), with({"2:127.0.0.9"}, local));
        krb5_free_addresses(context, list);
        krb5_free_context(context);
    });
}

TEST(Addresses, NetbiosNames)
{
    runInChild([] {
        Krb5Conf conf("[libdefaults]\n");
        krb5_context context = nullptr;
        ASSERT_EQ(vx_krb5_init_context_profile(nullptr, 0, &context), 0);
        const auto local = interfaces();
        RecordCapture capture("base.kerberos.wrap");
        EXPECT_EQ(fromString(context, "netbios:ABCDEFG"), with({"20:ABCDEFG         "}, local));
        EXPECT_EQ(fromString(context, "NetBIOS:abcdefghijklmnop"), with({"20:abcdefghijklmnop"}, local));
        EXPECT_EQ(fromString(context, "netbios:ABCDEFGHIJKLMNOPQ,127.0.0.2"), with({"2:127.0.0.2"}, local));
        EXPECT_EQ(RecordCapture::count("NetBIOS name too long: ABCDEFGHIJKLMNOPQ"), 1u);
        krb5_free_context(context);
    });
}

TEST(Addresses, HolderKeepsTheList)
{
    runInChild([] {
        Krb5Conf conf("[libdefaults]\n");
        vexo::KerberosContext context;
        vexo::KerberosAddresses addresses(context.get(), "127.0.0.5");
        ASSERT_NE(addresses.addresses, nullptr);
        EXPECT_EQ(shown(addresses.addresses).front(), "2:127.0.0.5");
    });
}

TEST(Keyblocks, CallerAllocatorAndZeroing)
{
    static std::vector<std::string> released;
    struct Memory {
        static void* alloc(size_t size) { return std::malloc(size); }
        static void release(void* p)
        {
            released.emplace_back(static_cast<char*>(p), 4);
            std::free(p);
        }
    };
    runInChild([] {
        krb5_keyblock* key = nullptr;
        ASSERT_EQ(krb5_init_keyblock_with_allocator(nullptr, ENCTYPE_AES128_CTS_HMAC_SHA1_96, 16, &key, Memory::alloc,
                                                    Memory::release),
                  0);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->length, 16u);
        EXPECT_EQ(key->enctype, ENCTYPE_AES128_CTS_HMAC_SHA1_96);
        std::memset(key->contents, 'k', key->length);
        krb5_free_keyblock_with_deallocator(nullptr, key, Memory::release);
        ASSERT_EQ(released.size(), 2u);
        EXPECT_EQ(released[0], std::string(4, '\0'));  // the contents, zeroed first
        krb5_keyblock* empty = nullptr;
        ASSERT_EQ(krb5_init_keyblock_with_allocator(nullptr, 18, 0, &empty, Memory::alloc, Memory::release), 0);
        EXPECT_EQ(empty->contents, nullptr);
        krb5_free_keyblock_with_deallocator(nullptr, empty, Memory::release);
        EXPECT_EQ(krb5_max_enctypes(), 16);
    });
}

TEST(Principals, CompareIgnoresCase)
{
    runInChild([] {
        krb5_context context = nullptr;
        ASSERT_EQ(vx_krb5_init_context_profile(nullptr, VX_KRB5_INIT_CONTEXT_EMPTY_PROFILE, &context), 0);
        struct Case {
            const char* a;
            const char* b;
            bool equal;
        } cases[] = {
            {"host/dc1.example.com@EXAMPLE.COM", "HOST/DC1.Example.Com@example.com", true},
            {"user@EXAMPLE.COM", "User@Example.COM", true},
            {"user@EXAMPLE.COM", "user/x@EXAMPLE.COM", false},
            {"user@EXAMPLE.COM", "user@OTHER.COM", false},
        };
        for (const auto& c : cases) {
            krb5_principal a = nullptr;
            krb5_principal b = nullptr;
            ASSERT_EQ(krb5_parse_name(context, c.a, &a), 0);
            ASSERT_EQ(krb5_parse_name(context, c.b, &b), 0);
            EXPECT_EQ(vx_krb5_principal_compare(context, a, b) != 0, c.equal) << c.a << " " << c.b;
            krb5_free_principal(context, a);
            krb5_free_principal(context, b);
        }
        krb5_free_context(context);
    });
}

}  // namespace
