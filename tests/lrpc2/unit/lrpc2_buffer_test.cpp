// PkwBuffer: growth, write-at, detach and release with wipe.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/pelkit/pkw_buffer.h"
#include "tests/lrpc2/unit/lrpc2_free_watch.h"

namespace {

TEST(PkwBuffer, TenBytesIntoFreshBufferLeave502Free)
{
    PkwBuffer b;
    pkwBufferInit(&b, 0);
    // A requested size of 0 stands for the default of 512, of which ten bytes leave 502.
    EXPECT_EQ(b.capacity, 512u);
    unsigned char ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_NE(pkwBufferAppend(&b, sizeof(ten), ten), nullptr);
    EXPECT_EQ(pkwBufferLength(&b), 10u);
    EXPECT_EQ(pkwBufferFree(&b), 502u);
    pkwBufferRelease(&b, 0);
}

// An append needs more free space than it writes: ten bytes into ten free ones still grow the
// buffer, leaving 20 of 40 bytes in use.
TEST(PkwBuffer, AppendOfExactlyTheFreeSpaceReallocates)
{
    PkwBuffer b;
    pkwBufferInit(&b, 16);
    std::vector<unsigned char> bytes(40, 0xAB);
    ASSERT_NE(pkwBufferAppend(&b, 10, bytes.data()), nullptr); // allocates max(20, 16) = 20
    ASSERT_EQ(pkwBufferFree(&b), 10u);
    ASSERT_NE(pkwBufferAppend(&b, 10, bytes.data()), nullptr);
    EXPECT_EQ(b.capacity, 40u); // 20 + 2 * 10
    EXPECT_EQ(pkwBufferFree(&b), 20u);
    pkwBufferRelease(&b, 0);
}

TEST(PkwBuffer, GrowthNeverFallsBelowWhatIsHeld)
{
    // capacity 512; 600 (1200 allocated), 500, 100: the last growth must
    // come out above the 1100 bytes held.
    PkwBuffer b;
    pkwBufferInit(&b, 512);
    std::vector<unsigned char> expect;
    // The 1200 bytes leave 600 free after the first chunk and 100 after the second. The third
    // chunk then meets exactly its own size in free space, which forces a reallocation as in the
    // test above.
    const size_t sizes[] = {600, 500, 100};
    // The counter wraps at 256 and runs on across the chunks, so the second one starts with 89,
    // not 1. A chunk copied to the wrong place would show in the comparison.
    unsigned char fill = 1;
    for (size_t n : sizes) {
        std::vector<unsigned char> chunk(n);
        for (auto& c : chunk)
            c = fill++;
        ASSERT_NE(pkwBufferAppend(&b, chunk.size(), chunk.data()), nullptr);
        expect.insert(expect.end(), chunk.begin(), chunk.end());
        // The capacity field and the two pointers describe the same block and must agree after
        // each append, whether or not it grew.
        EXPECT_EQ(b.capacity, static_cast<uint32_t>(b.end - b.start));
    }
    ASSERT_EQ(pkwBufferLength(&b), expect.size());
    EXPECT_EQ(0, std::memcmp(pkwBufferData(&b), expect.data(), expect.size()));
    pkwBufferRelease(&b, 0);
}

TEST(PkwBuffer, SingleBytesGrowByTwo)
{
    PkwBuffer b;
    pkwBufferInit(&b, 1);
    ASSERT_NE(pkwBufferAppendByte(&b, 'a'), nullptr); // max(1, 2) = 2
    EXPECT_EQ(b.capacity, 2u);
    ASSERT_NE(pkwBufferAppendByte(&b, 'b'), nullptr); // 1 free < 2: 4
    EXPECT_EQ(b.capacity, 4u);
    ASSERT_NE(pkwBufferAppendByte(&b, 'c'), nullptr);
    EXPECT_EQ(0, std::memcmp(pkwBufferData(&b), "abc", 3));
    pkwBufferDropLast(&b);
    EXPECT_EQ(pkwBufferLength(&b), 2u);
    pkwBufferRelease(&b, 0);
}

TEST(PkwBuffer, WriteAtStaysInsideTheWrittenBytes)
{
    struct Case {
        size_t held;
        bool ok;
    };
    // Writing four bytes at offset 2 needs 2 + 4 = 6 bytes already held. With 5 the call is
    // refused and the contents stay as they were; with 6 it overwrites up to the last byte, and
    // the length does not change.
    for (Case c : {Case{5, false}, Case{6, true}}) {
        PkwBuffer b;
        pkwBufferInit(&b, 0);
        ASSERT_NE(pkwBufferAppend(&b, c.held, "abcdefgh"), nullptr);
        PkwBuffer* r = pkwBufferWriteAt(&b, 2, 4, "WXYZ");
        EXPECT_EQ(r != nullptr, c.ok) << c.held;
        EXPECT_EQ(pkwBufferLength(&b), c.held);
        const char* expect = c.ok ? "abWXYZ" : "abcde";
        EXPECT_EQ(0, std::memcmp(pkwBufferData(&b), expect, c.held));
        pkwBufferRelease(&b, 0);
    }
}

TEST(PkwBuffer, DetachHandsOverExactBlock)
{
    PkwBuffer b;
    pkwBufferInit(&b, 0);
    ASSERT_NE(pkwBufferAppend(&b, 3, "xyz"), nullptr);
    // The caller owns the block from here on and releases it with free. The buffer is left without
    // storage but can be appended to again without another init.
    auto* block = static_cast<unsigned char*>(pkwBufferDetach(&b));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(0, std::memcmp(block, "xyz", 3));
    EXPECT_EQ(pkwBufferLength(&b), 0u);
    EXPECT_EQ(pkwBufferData(&b), nullptr);
    std::free(block);
    ASSERT_NE(pkwBufferAppend(&b, 2, "ok"), nullptr);
    EXPECT_NE(pkwBufferData(&b), nullptr);
    pkwBufferRelease(&b, 0);
}

TEST(PkwBuffer, DetachOfEmptyStorageGivesNone)
{
    PkwBuffer b;
    pkwBufferInit(&b, 0);
    EXPECT_EQ(pkwBufferDetach(&b), nullptr);
    ASSERT_NE(pkwBufferAppend(&b, 1, "q"), nullptr);
    // Storage is allocated by now, but no byte is held any more. Detach goes by the bytes held, so
    // it gives null here as it does for a buffer that was not yet written to.
    pkwBufferDropLast(&b);
    EXPECT_EQ(pkwBufferDetach(&b), nullptr);
    EXPECT_EQ(pkwBufferData(&b), nullptr);
}

TEST(PkwBuffer, EmptyAppendToZeroSizedBufferFails)
{
    PkwBuffer b;
    pkwBufferInit(&b, 0);
    // Set by hand, because init turns a size of 0 into 512. With no capacity and no bytes to add
    // there is nothing to allocate, and the append reports failure.
    b.capacity = 0;
    EXPECT_EQ(pkwBufferAppend(&b, 0, "x"), nullptr);
    EXPECT_EQ(pkwBufferAppend(&b, 0, nullptr), &b); // absent bytes: nothing happens
}

TEST(PkwBuffer, ReleaseWithWipeZeroesTheWrittenBytes)
{
    if (!lrpc2test::FreeWatch::available())
        GTEST_SKIP() << "free() cannot be observed in this build";
    PkwBuffer b;
    pkwBufferInit(&b, 32);
    ASSERT_NE(pkwBufferAppend(&b, 8, "secret!!"), nullptr);
    // Marks the rest of the block, so the checks below can tell a wipe of the eight written bytes
    // from a wipe of all 32.
    std::memset(b.write, 0x5C, static_cast<size_t>(b.end - b.write)); // beyond the written bytes
    // Set after the append, since the watched address must be that of the allocated block. The
    // block has max(2 * 8, 32) = 32 bytes.
    lrpc2test::FreeWatch watch(b.start, 32);
    pkwBufferRelease(&b, 1);
    ASSERT_TRUE(watch.seen());
    const std::vector<unsigned char>& at = watch.bytes();
    for (size_t i = 0; i < 8; i++)
        EXPECT_EQ(at[i], 0) << i;
    for (size_t i = 8; i < 32; i++)
        EXPECT_EQ(at[i], 0x5C) << i;
}

TEST(PkwBuffer, ReleaseWithoutWipeKeepsTheBytes)
{
    if (!lrpc2test::FreeWatch::available())
        GTEST_SKIP() << "free() cannot be observed in this build";
    PkwBuffer b;
    pkwBufferInit(&b, 16);
    ASSERT_NE(pkwBufferAppend(&b, 4, "keep"), nullptr);
    // The bytes are copied inside free, because the allocator may overwrite them as soon as it has
    // the block back.
    lrpc2test::FreeWatch watch(b.start, 4);
    pkwBufferRelease(&b, 0);
    ASSERT_TRUE(watch.seen());
    EXPECT_EQ(0, std::memcmp(watch.bytes().data(), "keep", 4));
}

}  // namespace
