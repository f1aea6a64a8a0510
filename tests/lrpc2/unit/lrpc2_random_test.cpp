// The framework leaves the host program's random() generator alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/pelkit/lrpc2_blob.h"
#include "lib/pelkit/lrpc2_random.h"
#include "lib/pelkit/lrpc2_session.h"
#include "tests/lrpc2/support/lrpc2_harness.h"

namespace {

std::vector<long> nextDraws()
{
    std::vector<long> v;
    for (int i = 0; i < 10; i++)
        v.push_back(random());
    return v;
}

TEST(Lrpc2Random, HostGeneratorIsUntouched)
{
    srandom(7);
    std::vector<long> expected = nextDraws();

    lrpc2test::TempDir dir;
    lrpc2test::OurServer server(dir.file("s"), lrpc2test::ServerOptions{});
    srandom(7);
    int err = -1;
    LRPC2Session* s = LRPC2ConnectSimple(server.path().c_str(), LRPC2MessageTable(), 5, 5, 5, 1, &err);
    ASSERT_NE(s, nullptr);
    for (int i = 0; i < 100; i++) {
        LRPC2Msg* req = LRPC2MsgNew(10, LRPC2MessageTable(), 48, nullptr);
        ASSERT_EQ(LRPC2MsgAddProtectedBlob(req, "secret", 6, nullptr), 0);
        ASSERT_EQ(LRPC2MsgFinalize(req), 0);
        void* plain = nullptr;
        size_t length = 0;
        ASSERT_EQ(LRPC2MsgGetProtectedBlob(req, &plain, &length, nullptr), 0);
        EXPECT_EQ(0, std::memcmp(plain, "secret", 6));
        std::free(plain);
        LRPC2Msg* reply = LRPC2Exchange(s, req, 5, &err);
        EXPECT_EQ(err, 0);
        LRPC2MsgFree(reply);
        LRPC2MsgFree(req);
    }
    LRPC2SessionFree(s);
    EXPECT_EQ(nextDraws(), expected);
}

TEST(Lrpc2Random, BytesDiffer)
{
    unsigned char a[32], b[32];
    ASSERT_EQ(LRPC2RandomBytes(a, sizeof(a)), 0);
    ASSERT_EQ(LRPC2RandomBytes(b, sizeof(b)), 0);
    EXPECT_NE(0, std::memcmp(a, b, sizeof(a)));
    EXPECT_EQ(LRPC2RandomBytes(nullptr, 0), 0);
    EXPECT_EQ(LRPC2RandomBytes(nullptr, 1), -1);
}

}  // namespace
