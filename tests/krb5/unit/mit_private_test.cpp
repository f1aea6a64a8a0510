// The functions the private declarations name are the loaded libkrb5's own:
// dlsym finds each in the library, and the address the program links to is
// that one.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "krb5/mit_private.h"

namespace {

struct Declared {
    const char* name;
    void* linked;
};

TEST(MitPrivateDeclarations, EachIsTheLoadedLibrarysExport)
{
    const Declared table[] = {
        {"krb5_get_credentials_for_user", reinterpret_cast<void*>(&krb5_get_credentials_for_user)},
        {"krb5_get_credentials_for_proxy", reinterpret_cast<void*>(&krb5_get_credentials_for_proxy)},
        {"krb5_decrypt_tkt_part", reinterpret_cast<void*>(&krb5_decrypt_tkt_part)},
        {"krb5_set_time_offsets", reinterpret_cast<void*>(&krb5_set_time_offsets)},
        {"krb5_use_natural_time", reinterpret_cast<void*>(&krb5_use_natural_time)},
    };
    void* library = dlopen("libkrb5.so.3", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr) << "libkrb5 is not loaded";
    for (const Declared& entry : table) {
        SCOPED_TRACE(entry.name);
        void* found = dlsym(library, entry.name);
        ASSERT_NE(found, nullptr) << dlerror();
        Dl_info info{};
        ASSERT_NE(dladdr(found, &info), 0);
        EXPECT_NE(std::string(info.dli_fname).find("libkrb5.so"), std::string::npos) << info.dli_fname;
        EXPECT_EQ(found, entry.linked);
    }
    dlclose(library);
}

}  // namespace
