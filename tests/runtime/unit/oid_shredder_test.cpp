/*
 * Checks two value types that must leave no content behind: a bounded identifier buffer and a
 * holder for secret strings. Besides copying, moving and limits, the tests build objects by
 * placement new in local byte arrays and run the destructor by hand, so the raw bytes can still be
 * read once the object is gone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <memory>
#include <new>

#include "runtime/error_util.h"
#include "wire/oid.h"
#include "runtime/shredder.h"

using namespace vexo;

namespace {
bool allZero(const unsigned char* p, size_t n)
{
    return std::all_of(p, p + n, [](unsigned char c) { return c == 0; });
}
}  // namespace

TEST(Oid, HoldsBytesAndClears)
{
    const uint8_t krb5[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02};
    Oid oid(krb5, sizeof(krb5));
    EXPECT_EQ(oid.length(), 9u);
    EXPECT_EQ(memcmp(oid.data(), krb5, 9), 0);
    EXPECT_FALSE(oid.isZero());

    const uint8_t zeros[3] = {};
    EXPECT_TRUE(Oid(zeros, 3).isZero());
    EXPECT_TRUE(Oid().isZero());
    EXPECT_EQ(Oid().length(), 0u);

    Oid copy(oid);
    EXPECT_TRUE(copy == oid);
    Oid assigned;
    assigned = oid;
    EXPECT_TRUE(assigned == oid);
    assigned.clear();
    EXPECT_EQ(assigned.length(), 0u);
}

TEST(Oid, RefusesMoreThan64Bytes)
{
    // One byte more than the limit: the same array serves the accepted length 64 and the refused
    // length 65.
    uint8_t bytes[65];
    memset(bytes, 0x55, sizeof(bytes));
    EXPECT_NO_THROW(Oid(bytes, 64));
    EXPECT_THROW(Oid(bytes, 65), BadDataException);
    std::list<Oid> list;
    // A refused identifier must leave no half-made element in the list.
    EXPECT_THROW(appendOid(list, bytes, 65), BadDataException);
    EXPECT_TRUE(list.empty());
    appendOid(list, bytes, 3);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.back().length(), 3u);
}

TEST(Oid, StorageIsZeroAfterDestruction)
{
    alignas(Oid) unsigned char storage[sizeof(Oid)];
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    Oid* oid = new (storage) Oid(bytes, sizeof(bytes));
    // The explicit call ends the object while its storage stays in scope. An ordinary local could
    // not be inspected afterwards.
    oid->~Oid();
    // Everything after the vtable pointer: the length and the buffer.
    EXPECT_TRUE(allZero(storage + sizeof(void*), sizeof(Oid) - sizeof(void*)));
}

TEST(Shredder, HoldsTheSecret)
{
    Shredder s("hunter2");
    EXPECT_EQ(s.str(), "hunter2");
    EXPECT_STREQ(s.c_str(), "hunter2");
    EXPECT_EQ(s.size(), 7u);
    Shredder copy(s);
    EXPECT_EQ(copy.str(), "hunter2");
    Shredder moved(std::move(copy));
    EXPECT_EQ(moved.str(), "hunter2");
    // The move must empty its source, or the secret would live on in two holders.
    EXPECT_TRUE(copy.empty());
}

TEST(Shredder, BufferIsZeroBeforeRelease)
{
    // A long secret lives on the heap: catch the buffer through the string's
    // own storage before release.
    for (const std::string& secret : {std::string("short"), std::string(100, 'k')}) {
        alignas(Shredder) unsigned char storage[sizeof(Shredder)];
        auto* s = new (storage) Shredder(secret);
        const char* buffer = s->data();
        // The whole capacity is checked, not just the size, since bytes past the current end may
        // hold remains of a longer value.
        const size_t capacity = s->str().capacity();
        // A short string keeps its characters inside the object, a 100-character one on the heap.
        // Only the inline buffer may be read after the destructor, because the heap block has been
        // released by then.
        const bool inlineBuffer = buffer >= reinterpret_cast<const char*>(storage) &&
                                  buffer < reinterpret_cast<const char*>(storage + sizeof(storage));
        s->wipe();
        EXPECT_TRUE(allZero(reinterpret_cast<const unsigned char*>(buffer), capacity));
        s->~Shredder();
        if (inlineBuffer) {
            EXPECT_TRUE(allZero(reinterpret_cast<const unsigned char*>(buffer), capacity));
        }
        // std::search returns the end when nothing matches, so this says that the secret appears
        // nowhere in the object's bytes.
        EXPECT_EQ(std::search(storage, storage + sizeof(storage), secret.begin(), secret.end()),
                  storage + sizeof(storage));
    }
}

TEST(Shredder, SharedCopyIsNotAffected)
{
    const std::string other = "topsecret";
    {
        // The holder dies at the end of this block; its wiping must touch its own characters and
        // not those of the string it was built from.
        auto holder = std::make_shared<Shredder>(other);
        EXPECT_EQ(holder->str(), "topsecret");
    }
    EXPECT_EQ(other, "topsecret");
}

TEST(Shredder, MovedFromStringKeepsNoCopy)
{
    std::string source = "pw";  // short: stays in the inline buffer
    // Taken before the move. The pointer stays valid because source itself lives on, so the test
    // can see that its old characters were overwritten.
    const char* inlineBuffer = source.data();
    Shredder s(std::move(source));
    EXPECT_EQ(s.str(), "pw");
    EXPECT_EQ(inlineBuffer[0], '\0');
    EXPECT_EQ(inlineBuffer[1], '\0');
}
