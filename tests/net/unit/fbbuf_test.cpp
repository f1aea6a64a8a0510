// Two-ended packing: alignment, exhaustion, validation and the text forms.

#include "runtime/error_util.h"
#include "net/fbbuf.h"
#include "tests/runtime/record_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

using vexo::FBBufCtrl;
using vexo::test::RecordCapture;

namespace {

// Hands out pieces of a small block from both ends through FBBufCtrl and checks where each one
// lands. The front pointer moves up and the back pointer down; a request that would make them
// cross raises an exception, writes a log record and leaves the pointers alone. Positions are
// compared as offsets from the block's start, which is aligned to 8 so that rounding an address
// and rounding an offset give the same result. failureOf turns an exception into text, and
// RecordCapture counts the matching log records.
struct alignas(8) Block {
    char bytes[32];
};

ptrdiff_t offsetOf(const Block& block, const char* p) { return p - block.bytes; }

// Runs op and returns the message and code of the exception it raises ("" when
// none is raised).
std::string failureOf(const std::function<void()>& op, int* code = nullptr)
{
    try {
        op();
    } catch (const VEXOException& e) {
        // Written only when an exception arrives, so a caller can preset a value that the failure
        // would not give and tell the two apart.
        if (code != nullptr) {
            *code = e.rc();
        }
        // The type name goes in front, so one comparison checks both the class of the exception
        // and its message.
        return std::string(e.typeName()) + ": " + e.what();
    }
    return "";
}

TEST(FBBufCtrl, SixteenByteBlockFromTheFront)
{
    Block block{};
    FBBufCtrl buf(block.bytes, 16, 8);
    EXPECT_EQ(offsetOf(block, buf.fAlloc(5)), 0);
    // The front stands at 5 after the first piece and is rounded up to 8; the one byte then moves
    // it to 9.
    EXPECT_EQ(offsetOf(block, buf.fAlloc(1)), 8);
    RecordCapture capture("util.fbbuf");
    int code = 0;
    // From 9 the start rounds up to 16, the end of the block, so no byte is left for the 8 asked
    // for.
    EXPECT_EQ(failureOf([&] { buf.fAlloc(8); }, &code), "BufferFullException: FBBufCtrl - Insufficient space");
    EXPECT_EQ(code, 28);
    EXPECT_EQ(RecordCapture::count("FBBufCtrl - fAlloc failed: Insufficient space"), 1u);
    // Still 9, not 16: a failed call does not even consume the alignment gap.
    EXPECT_EQ(offsetOf(block, buf.frontPtr()), 9);
    EXPECT_EQ(offsetOf(block, buf.backPtr()), 16);
}

TEST(FBBufCtrl, SixteenByteBlockFromTheBack)
{
    Block block{};
    FBBufCtrl buf(block.bytes, 16, 8);
    // From the back the size comes off first and the result is rounded down: 16 - 4 = 12 becomes
    // 8, then 8 - 4 = 4 becomes 0. Two 4-byte pieces therefore use up all 16 bytes.
    EXPECT_EQ(offsetOf(block, buf.bAlloc(4)), 8);
    EXPECT_EQ(offsetOf(block, buf.bAlloc(4)), 0);
    EXPECT_EQ(offsetOf(block, buf.frontPtr()), 0);
    RecordCapture capture("util.fbbuf");
    EXPECT_EQ(failureOf([&] { buf.bAlloc(4); }), "BufferFullException: FBBufCtrl - Insufficient space");
    EXPECT_EQ(RecordCapture::count("FBBufCtrl - bAlloc failed: Insufficient space"), 1u);
    EXPECT_EQ(offsetOf(block, buf.backPtr()), 0);
}

TEST(FBBufCtrl, AlignedStartBeyondTheBack)
{
    Block block{};
    // With 12 bytes the end is not a multiple of 8, so an aligned start can lie beyond it, which a
    // block of 16 could not show.
    FBBufCtrl buf(block.bytes, 12, 8);
    EXPECT_EQ(offsetOf(block, buf.fAlloc(10)), 0);
    EXPECT_NE(failureOf([&] { buf.fAlloc(1); }), "");
    EXPECT_EQ(offsetOf(block, buf.frontPtr()), 10);
    // Zero bytes still fail: the aligned start (16) lies past the back (12).
    EXPECT_NE(failureOf([&] { buf.fAlloc(0); }), "");
}

TEST(FBBufCtrl, ZeroSizeOnlyAligns)
{
    Block block{};
    FBBufCtrl buf(block.bytes, 32, 8);
    buf.fAlloc(3);
    // A request for 0 bytes is not without effect: it moves the front from 3 to the next multiple
    // of 8.
    EXPECT_EQ(offsetOf(block, buf.fAlloc(0)), 8);
    EXPECT_EQ(offsetOf(block, buf.frontPtr()), 8);
}

TEST(FBBufCtrl, AlignmentZeroPacksWithoutGaps)
{
    Block block{};
    FBBufCtrl buf(block.bytes, 32, 0);
    EXPECT_EQ(offsetOf(block, buf.fAlloc(3)), 0);
    EXPECT_EQ(offsetOf(block, buf.fAlloc(5)), 3);
    // The alignment given to the constructor holds for both ends: at the back 32 - 3 = 29 and then
    // 28, with no rounding.
    EXPECT_EQ(offsetOf(block, buf.bAlloc(3)), 29);
    EXPECT_EQ(offsetOf(block, buf.bAlloc(1)), 28);
}

TEST(FBBufCtrl, ValidationFailures)
{
    struct Row {
        const char* name;
        void* buffer;
        size_t frontAlign;
        size_t backAlign;
        const char* failure;
        const char* record;
    };
    Block block{};
    const Row rows[] = {
        {"null block", nullptr, 8, 8, "BadDataException: FBBufCtrl - Buffer is NULL.",
         "FBBufCtrl - checkValid failed: Buffer is NULL."},
        {"front align 3", block.bytes, 3, 8, "BadDataException: FBBufCtrl - Front align size must be power of 2.",
         "FBBufCtrl - checkValid failed: Front align size(3) is not power of 2."},
        {"back align 3", block.bytes, 8, 3, "BadDataException: FBBufCtrl - Back align size must be power of 2.",
         "FBBufCtrl - checkValid failed: Back align size(3) is not power of 2."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Construction accepts anything; the first allocation refuses.
        FBBufCtrl buf(row.buffer, 16, row.frontAlign);
        // Replaces only the back alignment, so each row breaks one condition at a time.
        buf.setBackAlign(row.backAlign);
        // Every operation checks the whole setup, so even the front allocations refuse a bad back
        // alignment.
        const std::function<void()> ops[] = {[&] { buf.fAlloc(1); }, [&] { buf.bAlloc(1); },
                                             [&] { buf.fCopyString("x"); }, [&] { buf.fsprintf("x"); }};
        for (const auto& op : ops) {
            RecordCapture capture("util.fbbuf");
            // Preset to -1 because the expected code is 0; a preset of 0 would pass even if no
            // code were delivered.
            int code = -1;
            EXPECT_EQ(failureOf(op, &code), row.failure);
            EXPECT_EQ(code, 0);
            EXPECT_EQ(RecordCapture::count(row.record), 1u);
        }
    }
}

TEST(FBBufCtrl, CopiesFromBothEnds)
{
    Block block;
    // Fills the block with a known byte, so that a write outside the requested piece can be seen.
    std::memset(block.bytes, 0x55, sizeof(block.bytes));
    FBBufCtrl buf(block.bytes, 32, 8);
    char* text = buf.fCopyString("abc");
    EXPECT_EQ(offsetOf(block, text), 0);
    EXPECT_STREQ(text, "abc");
    // Three characters and the terminator make 4 bytes.
    EXPECT_EQ(offsetOf(block, buf.frontPtr()), 4);
    const unsigned char raw[4] = {1, 2, 3, 4};
    // 32 - 4 = 28 is rounded down to 24, so bytes 28 to 31 are an alignment gap that must keep the
    // fill. The false asks for no terminator.
    char* copy = buf.bCopy(raw, 4, false);
    EXPECT_EQ(offsetOf(block, copy), 24);
    EXPECT_EQ(std::memcmp(copy, raw, 4), 0);
    EXPECT_EQ(static_cast<unsigned char>(block.bytes[28]), 0x55);  // not terminated
    buf.setBackAlign(0);
    char* tail = buf.bCopyString(std::string("xy"));
    // With the back alignment off, "xy" and its terminator take the 3 bytes directly below 24.
    EXPECT_EQ(offsetOf(block, tail), 21);
    EXPECT_STREQ(tail, "xy");
}

TEST(FBBufCtrl, FormattedText)
{
    Block block{};
    {
        // Nine characters and the terminator fill the 10 bytes exactly, so front and back meet
        // without a failure.
        FBBufCtrl buf(block.bytes, 10, 8);
        char* text = buf.fsprintf("%s", "123456789");
        EXPECT_STREQ(text, "123456789");
        EXPECT_EQ(buf.frontPtr(), buf.backPtr());
    }
    {
        FBBufCtrl buf(block.bytes, 10, 8);
        RecordCapture capture("util.fbbuf");
        int code = 0;
        EXPECT_EQ(failureOf([&] { buf.fsprintf("%s", "1234567890"); }, &code),
                  "BufferFullException: FBBufCtrl - Buffer overflow");
        EXPECT_EQ(code, 28);
        // The length in the record includes the terminator: 10 characters make 11.
        EXPECT_EQ(RecordCapture::count("FBBufCtrl - fsprintf failed: Buffer overflow: len: 11 remained: 10."), 1u);
        EXPECT_EQ(offsetOf(block, buf.frontPtr()), 0);
    }
    {
        // No front alignment: a text after a 1-byte piece starts at offset 1.
        FBBufCtrl buf(block.bytes, 16, 8);
        buf.fAlloc(1);
        EXPECT_EQ(offsetOf(block, buf.fsprintf("%d", 42)), 1);
    }
}

}  // namespace
