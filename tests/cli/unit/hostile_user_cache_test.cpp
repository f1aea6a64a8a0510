// The user's own cache named by KRB5CCNAME when it is no file: a FIFO, a
// link to /dev/zero, a directory. The choice of credentials reads it as no
// cache at all (and so asks for a user and password) instead of blocking
// in the Kerberos library; the body's alarm is its deadline.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cli/cli_ulkutils.h"
#include "runtime/error_util.h"
#include "tests/support/netenv.h"
#include "tests/support/child.h"

namespace vexo {
namespace {

TEST(HostileUserCache, CacheThatIsNoFileIsNoCache)
{
    for (const char* kind : {"fifo", "/dev/zero", "directory"}) {
        SCOPED_TRACE(kind);
        test::runInChild([&] {
            ::alarm(20);
            test::ScratchDir dir("hostile-cache");
            const std::string path = dir.path() + "/krb5cc_own";
            const std::string k = kind;
            if (k == "fifo") {
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            } else if (k == "directory") {
                ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
            } else {
                ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
            }
            const std::string conf = dir.path() + "/krb5.conf";
            ASSERT_EQ(::close(::creat(conf.c_str(), 0644)), 0);
            ::setenv("KRB5_CONFIG", conf.c_str(), 1);
            ::setenv("KRB5CCNAME", ("FILE:" + path).c_str(), 1);
            std::string user;
            std::string password;
            std::string cache;
            try {
                (void)DetermineCredentials(user, password, cache, "example.test", false);
                ADD_FAILURE() << "credentials chosen: " << user << " " << cache;
            } catch (const BadDataException& e) {
                EXPECT_STREQ(e.what(), "No credentials found, need user and password");
            }
            EXPECT_EQ(cache, "");
        });
    }
}

}  // namespace
}  // namespace vexo
