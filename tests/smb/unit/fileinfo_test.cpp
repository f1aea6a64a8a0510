// FileInfo: each information level read from its wire layout (fields and
// populated mask) and, where the level has a set payload, written back to
// the same bytes; the reserved-field rules, names in UTF-16, malformed
// blocks, the UNIX type and permission helpers.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "runtime/error_util.h"
#include "smb/client/fileinfo.h"
#include "tests/smb/support/smb_bytes.h"
#include "wire/netbuf.h"

namespace {

using vexo::FileInfo;
using vexo::NetBuf;
using vexo::test::fromHex;
using vexo::test::toHex;

void putLe64(std::string& out, uint64_t value, int bytes = 8)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The four FILETIMEs every basic block starts with.
std::string fourTimes()
{
    std::string out;
    putLe64(out, 0x01D0000000000001);
    putLe64(out, 0x01D0000000000002);
    putLe64(out, 0x01D0000000000003);
    putLe64(out, 0x01D0000000000004);
    return out;
}

void expectFourTimes(const FileInfo& info)
{
    EXPECT_EQ(info.creationTime, 0x01D0000000000001u);
    EXPECT_EQ(info.lastAccessTime, 0x01D0000000000002u);
    EXPECT_EQ(info.lastWriteTime, 0x01D0000000000003u);
    EXPECT_EQ(info.changeTime, 0x01D0000000000004u);
}

// UTF-16LE of a few names, written out by hand.
const std::string kNameE = fromHex("e900");                  // U+00E9
const std::string kNameHan = fromHex("2d4e");                // U+4E2D
const std::string kNameSmile = fromHex("3dd8 00de");         // U+1F600
const std::string kNameMixed = fromHex("6100 e900 2d4e 3dd8 00de 7a00");  // a é 中 😀 z
const char kUtf8Mixed[] = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z";

// Reads `block` (at the cursor after `lead` bytes) at a level.
struct Read {
    NetBuf buf;
    FileInfo info;
    Read(int32_t level, const std::string& block, uint32_t length, const std::string& lead = "")
        : info(FileInfo::FILE_INFO, level)
    {
        buf.putData(lead.data(), lead.size());
        buf.putData(block.data(), block.size());
        buf.setCursor(static_cast<uint32_t>(lead.size()));
        info.unmarshal(buf, length);
    }
    uint32_t consumed() const { return buf.cursorOffset(); }
};

std::string fileInfoFailure(const std::function<void()>& call)
{
    try {
        call();
    } catch (const vexo::SMBClientException& e) {
        return std::to_string(e.rc()) + ": " + e.what();
    }
    return "no failure";
}

std::string malformed(int level)
{
    return "6: SMB unmarshalFileInfo(info level: " + std::to_string(level) +
           "), the info level fields are either incomplete or malformed.";
}

// FileBothDirectoryInformation after NextEntryOffset.
std::string bothDirectoryEntry(const std::string& shortName, const std::string& name, uint32_t nameLength)
{
    std::string b;
    putLe64(b, 0x11, 4);  // FileIndex
    b += fourTimes();
    putLe64(b, 5000);  // EndOfFile
    putLe64(b, 8192);  // AllocationSize
    putLe64(b, 0x20, 4);
    putLe64(b, nameLength, 4);
    putLe64(b, 0, 4);  // EaSize
    b.push_back(static_cast<char>(shortName.size()));
    b.push_back(0);
    b += shortName + std::string(24 - shortName.size(), '\0');
    return b + name;
}

TEST(FileInfoLevels, BothDirectoryInformation)
{
    const std::string block = bothDirectoryEntry(fromHex("46004f004f00"), kNameMixed, 12);
    Read r(3, block, static_cast<uint32_t>(block.size()));
    EXPECT_EQ(r.info.fileIndex, 0x11u);
    expectFourTimes(r.info);
    EXPECT_EQ(r.info.endOfFile, 5000u);
    EXPECT_EQ(r.info.allocationSize, 8192u);
    EXPECT_EQ(r.info.fileAttributes, 0x20u);
    EXPECT_EQ(r.info.shortName, "FOO");
    EXPECT_EQ(r.info.name, kUtf8Mixed);
    EXPECT_EQ(r.info.populated, 0x3FFu);
    EXPECT_EQ(r.consumed(), block.size());
    EXPECT_EQ(r.info.marshalSize(), 0u);
}

TEST(FileInfoLevels, BasicInformationAndItsReservedWord)
{
    std::string block = fourTimes();
    putLe64(block, 0x80, 4);
    const std::string withReserved = block + fromHex("00000000");
    Read r40(4, withReserved, 40);
    expectFourTimes(r40.info);
    EXPECT_EQ(r40.info.fileAttributes, 0x80u);
    EXPECT_EQ(r40.info.populated, 0xF8u);
    EXPECT_EQ(r40.consumed(), 40u);
    EXPECT_NE(fileInfoFailure([&] { r40.info.chkPopulated(FileInfo::POP_END_OF_FILE); }), "no failure");
    // Written back: the same 40 bytes.
    EXPECT_EQ(r40.info.marshalSize(), 40u);
    NetBuf out;
    r40.info.marshal(out);
    EXPECT_EQ(toHex(vexo::test::dataOf(out)), toHex(withReserved));

    for (uint32_t length : {36u, 37u, 39u}) {
        Read r(4, withReserved, length);
        EXPECT_EQ(r.consumed(), 36u) << length;
        EXPECT_EQ(r.info.populated, 0xF8u);
    }
    Read r0(4, withReserved, 0);
    EXPECT_EQ(r0.consumed(), 40u);
}

TEST(FileInfoLevels, StandardInformationAndItsReservedBytes)
{
    std::string block;
    putLe64(block, 4096);
    putLe64(block, 1234);
    putLe64(block, 3, 4);
    block += fromHex("01 00 0000");
    Read r24(5, block, 24);
    EXPECT_EQ(r24.info.allocationSize, 4096u);
    EXPECT_EQ(r24.info.endOfFile, 1234u);
    EXPECT_EQ(r24.info.numberOfLinks, 3u);
    EXPECT_EQ(r24.info.deletePending, 1);
    EXPECT_EQ(r24.info.directory, 0);
    EXPECT_EQ(r24.info.populated, 0x580300u);
    EXPECT_EQ(r24.consumed(), 24u);
    Read r22(5, block, 22);
    EXPECT_EQ(r22.consumed(), 22u);
    Read r23(5, block, 23);
    EXPECT_EQ(r23.consumed(), 22u);
    r22.info.chkPopulated(FileInfo::POP_END_OF_FILE);
}

struct SmallLevel {
    int32_t level;
    const char* hex;
    uint32_t mask;
    std::function<uint64_t(const FileInfo&)> field;
    uint64_t value;
};

TEST(FileInfoLevels, OneFieldLevels)
{
    const SmallLevel rows[] = {
        {6, "0807060504030201", 0x8000, [](const FileInfo& i) { return i.indexNumber; }, 0x0102030405060708},
        {8, "ff011f00", 0x4000, [](const FileInfo& i) { return uint64_t{i.accessFlags}; }, 0x001F01FF},
        {14, "0010000000000000", 0x20000, [](const FileInfo& i) { return i.currentByteOffset; }, 0x1000},
        {17, "07000000", 0x40000, [](const FileInfo& i) { return uint64_t{i.alignmentRequirement}; }, 7},
    };
    for (const SmallLevel& row : rows) {
        SCOPED_TRACE(row.level);
        Read r(row.level, fromHex(row.hex), static_cast<uint32_t>(std::string(row.hex).size() / 2));
        EXPECT_EQ(row.field(r.info), row.value);
        EXPECT_EQ(r.info.populated, row.mask);
        // Level 14 has no set payload.
        if (row.level == 14) {
            EXPECT_EQ(fileInfoFailure([&] { r.info.marshalSize(); }), "6: SMB setFileInfo: Unknown Info Level : 14");
        } else {
            EXPECT_EQ(r.info.marshalSize(), 0u);
        }
    }
}

std::string allInformation(const std::string& name, uint32_t nameLength)
{
    std::string b = fourTimes();
    putLe64(b, 0x10, 4);
    putLe64(b, 0, 4);
    putLe64(b, 65536);  // AllocationSize
    putLe64(b, 777);    // EndOfFile
    putLe64(b, 2, 4);
    b += fromHex("00 01 0000");
    putLe64(b, 0xABCDEF);  // IndexNumber
    putLe64(b, 9, 4);      // EaSize
    putLe64(b, 0x12019F, 4);
    putLe64(b, 42);  // CurrentByteOffset
    putLe64(b, 0, 4);
    putLe64(b, 1, 4);
    putLe64(b, nameLength, 4);
    return b + name;
}

TEST(FileInfoLevels, AllInformation)
{
    const std::string block = allInformation(kNameMixed, 12);
    Read r(18, block, static_cast<uint32_t>(block.size()));
    expectFourTimes(r.info);
    EXPECT_EQ(r.info.fileAttributes, 0x10u);
    EXPECT_EQ(r.info.allocationSize, 65536u);
    EXPECT_EQ(r.info.endOfFile, 777u);
    EXPECT_EQ(r.info.numberOfLinks, 2u);
    EXPECT_EQ(r.info.directory, 1);
    EXPECT_EQ(r.info.indexNumber, 0xABCDEFu);
    EXPECT_EQ(r.info.eaSize, 9u);
    EXPECT_EQ(r.info.accessFlags, 0x12019Fu);
    EXPECT_EQ(r.info.currentByteOffset, 42u);
    EXPECT_EQ(r.info.alignmentRequirement, 1u);
    EXPECT_EQ(r.info.name, kUtf8Mixed);
    EXPECT_EQ(r.info.populated, 0x5EE3F9u);
}

TEST(FileInfoLevels, StreamInformationTakesTheFirstStream)
{
    std::string block;
    putLe64(block, 40, 4);  // NextEntryOffset
    putLe64(block, 14, 4);
    putLe64(block, 300);
    putLe64(block, 4096);
    block += fromHex("3a0024004400410054004100");  // ::$DATA, not read
    Read r(22, block, static_cast<uint32_t>(block.size()));
    EXPECT_EQ(r.info.endOfFile, 300u);
    EXPECT_EQ(r.info.allocationSize, 4096u);
    EXPECT_EQ(r.info.populated, 0x300u);
    EXPECT_EQ(r.consumed(), 24u);
}

// UNIX basic: the 100 bytes of a regular file, mode 0644, uid 1000.
std::string unixBasic()
{
    std::string b;
    putLe64(b, 5000);  // EndOfFile
    putLe64(b, 8192);  // NumOfBytes
    putLe64(b, 0x01D0000000000004);
    putLe64(b, 0x01D0000000000002);
    putLe64(b, 0x01D0000000000003);
    putLe64(b, 1000);
    putLe64(b, 100);
    putLe64(b, 0, 4);  // regular file
    putLe64(b, 8);
    putLe64(b, 1);
    putLe64(b, 0x4455);
    putLe64(b, 0644);
    putLe64(b, 1);
    return b;
}

TEST(FileInfoUnix, BasicRoundTrip)
{
    const std::string block = unixBasic();
    ASSERT_EQ(block.size(), 100u);
    Read r(512, block, 100);
    EXPECT_EQ(r.info.endOfFile, 5000u);
    EXPECT_EQ(r.info.allocationSize, 8192u);
    EXPECT_EQ(r.info.changeTime, 0x01D0000000000004u);
    EXPECT_EQ(r.info.lastAccessTime, 0x01D0000000000002u);
    EXPECT_EQ(r.info.lastWriteTime, 0x01D0000000000003u);
    EXPECT_EQ(r.info.uid, 1000u);
    EXPECT_EQ(r.info.gid, 100u);
    EXPECT_EQ(r.info.unixMode, 0x81A4u);
    EXPECT_EQ(r.info.devMajor, 8u);
    EXPECT_EQ(r.info.devMinor, 1u);
    EXPECT_EQ(r.info.uniqueId, 0x4455u);
    EXPECT_EQ(r.info.numberOfLinks, 1u);
    EXPECT_EQ(r.info.populated, 0x1FC00370u);
    EXPECT_EQ(r.info.marshalSize(), 100u);
    NetBuf out;
    r.info.marshal(out);
    EXPECT_EQ(toHex(vexo::test::dataOf(out)), toHex(block));
}

TEST(FileInfoUnix, LinkTargetRoundTripAndTerminator)
{
    FileInfo info(FileInfo::FILE_INFO, 513);
    info.linkTarget = std::string("/srv/") + kUtf8Mixed;
    EXPECT_EQ(info.marshalSize(), 2u * (5 + 6) + 2);
    NetBuf out;
    info.marshal(out);
    const std::string bytes = vexo::test::dataOf(out);
    EXPECT_EQ(bytes, fromHex("2f00730072007600 2f00") + kNameMixed + fromHex("0000"));

    for (int32_t level : {513, 515}) {
        Read r(level, bytes, static_cast<uint32_t>(bytes.size()));
        EXPECT_EQ(r.info.linkTarget, info.linkTarget);
        EXPECT_EQ(r.info.populated, 0x200000u);
        r.info.chkPopulated(FileInfo::POP_LINK_TARGET);
    }
    // Without a terminator all units count.
    Read bare(513, fromHex("6100 6200"), 0);
    EXPECT_EQ(bare.info.linkTarget, "ab");
}

TEST(FileInfoUnix, DirectoryEntriesEndAtTheirBlock)
{
    // Two entries: the first's block is its NextEntryOffset, the last
    // runs to the end of the data.
    std::string first;
    putLe64(first, 7, 4);  // ResumeKey
    first += unixBasic() + fromHex("6f006e006500 0000 0000");
    std::string second;
    putLe64(second, 8, 4);
    second += unixBasic() + fromHex("740077006f00 0000");
    NetBuf buf;
    buf.putData(first.data(), first.size());
    buf.putData(second.data(), second.size());
    buf.setCursor(0);
    FileInfo info(FileInfo::FILE_INFO, 514);
    info.unmarshal(buf, static_cast<uint32_t>(first.size()));
    EXPECT_EQ(info.fileIndex, 7u);
    EXPECT_EQ(info.name, "one");
    EXPECT_EQ(info.uid, 1000u);
    EXPECT_EQ(info.populated, 0x1FC00375u);
    EXPECT_EQ(buf.cursorOffset(), first.size());
    info.unmarshal(buf, 0);
    EXPECT_EQ(info.fileIndex, 8u);
    EXPECT_EQ(info.name, "two");
    EXPECT_EQ(info.marshalSize(), 100u);
    NetBuf out;
    EXPECT_EQ(fileInfoFailure([&] { info.marshal(out); }), "6: SMB setFileInfo: Unknown Info Level : 514");
}

TEST(FileInfoUnix, TypesAndPermissions)
{
    const uint32_t modes[] = {0x8000, 0x4000, 0xA000, 0x2000, 0x6000, 0x1000, 0xC000};
    for (uint32_t type = 0; type < 7; ++type) {
        FileInfo info(FileInfo::FILE_INFO, 512);
        info.setUnixFileType(type);
        EXPECT_EQ(info.unixMode, modes[type]) << type;
        EXPECT_EQ(info.getUnixFileType(), type);
    }
    FileInfo info(FileInfo::FILE_INFO, 512);
    info.setUnixFileType(7);
    EXPECT_EQ(info.unixMode, 0u);
    info.unixMode = 0xA1ED;
    EXPECT_EQ(info.getUnixFileType(), 2u);
    EXPECT_EQ(info.getUnixPermissions(), 0x1EDu);
    info.unixMode = 0xE000;
    EXPECT_EQ(info.getUnixFileType(), 0xFFFFFFFFu);
    info.unixMode = 0;
    info.setUnixFileType(1);
    info.setUnixPermissions(0x1ED);
    EXPECT_EQ(info.unixMode, 0x41EDu);
    info.setUnixPermissions(0xF000);
    EXPECT_EQ(info.unixMode, 0x41EDu);
}

TEST(FileInfoUnix, UnixLevels)
{
    FileInfo info(FileInfo::FILE_INFO, 511);
    EXPECT_FALSE(info.isUnixInfoLevel());
    info.setInfoLevel(512);
    EXPECT_TRUE(info.isUnixInfoLevel());
    info.setInfoLevel(767);
    EXPECT_TRUE(info.isUnixInfoLevel());
    info.setInfoLevel(768);
    EXPECT_FALSE(info.isUnixInfoLevel());
    EXPECT_EQ(info.getInfoType(), FileInfo::FILE_INFO);
}

TEST(FileInfoNames, AlternateNamesConvertFromUtf16)
{
    const struct {
        std::string units;
        std::string utf8;
    } rows[] = {
        {kNameE, "\xC3\xA9"},
        {kNameHan, "\xE4\xB8\xAD"},
        {kNameSmile, "\xF0\x9F\x98\x80"},
        // An unpaired surrogate stands for a character it cannot be.
        {fromHex("3dd8 4100"), "\xEF\xBF\xBD" "A"},
        {fromHex("00de"), "\xEF\xBF\xBD"},
    };
    for (const auto& row : rows) {
        std::string block;
        putLe64(block, row.units.size(), 4);
        block += row.units;
        Read r(21, block, static_cast<uint32_t>(block.size()));
        EXPECT_EQ(r.info.shortName, row.utf8) << toHex(row.units);
        EXPECT_EQ(r.info.populated, 0x2u);
        // The name as the rename payload gives it back.
        FileInfo rename(FileInfo::FILE_INFO, 10);
        rename.name = row.utf8;
        if (row.utf8.find("\xEF\xBF\xBD") == std::string::npos) {
            EXPECT_EQ(rename.marshalSize(), row.units.size());
        }
    }
}

TEST(FileInfoNames, ALengthOfZeroIsAnEmptyName)
{
    // What follows the length is not a name to be read.
    std::string block;
    putLe64(block, 0, 4);
    block += fromHex("4100 4200 0000");
    Read r(21, block, static_cast<uint32_t>(block.size()));
    EXPECT_EQ(r.info.shortName, "");
    EXPECT_EQ(r.consumed(), 4u);
    const std::string entry = bothDirectoryEntry("", fromHex("4100 4200 0000"), 0);
    Read d(3, entry, static_cast<uint32_t>(entry.size()));
    EXPECT_EQ(d.info.shortName, "");
    EXPECT_EQ(d.info.name, "");
}

TEST(FileInfoNames, ANameLongerThanItsBlockIsMalformed)
{
    FileInfo info(FileInfo::FILE_INFO, 18);
    info.populated = 0x42;
    info.name = "before";
    // The block says 40 bytes of name; 12 are there and the next entry
    // follows.
    const std::string block = allInformation(kNameMixed, 40);
    NetBuf buf;
    buf.putData(block.data(), block.size());
    buf.putFill(0x41, 64);
    buf.setCursor(0);
    EXPECT_EQ(fileInfoFailure([&] { info.unmarshal(buf, static_cast<uint32_t>(block.size())); }), malformed(18));
    EXPECT_EQ(info.populated, 0x42u);
    EXPECT_EQ(info.name, "before");
    // What was read before the name stays.
    EXPECT_EQ(info.endOfFile, 777u);
    EXPECT_EQ(info.alignmentRequirement, 1u);

    const std::string entry = bothDirectoryEntry(fromHex("4100"), kNameE, 200);
    FileInfo dir(FileInfo::FILE_INFO, 3);
    NetBuf d;
    d.putData(entry.data(), entry.size());
    d.setCursor(0);
    EXPECT_EQ(fileInfoFailure([&] { dir.unmarshal(d, static_cast<uint32_t>(entry.size())); }), malformed(3));
    EXPECT_EQ(dir.populated, 0u);
    // A short name longer than the block as well.
    const std::string shortOverrun = bothDirectoryEntry(fromHex("4100"), "", 0);
    std::string bad = shortOverrun;
    bad[4 + 32 + 16 + 4 + 4 + 4] = static_cast<char>(200);
    Read ok(3, shortOverrun, static_cast<uint32_t>(shortOverrun.size()));
    EXPECT_EQ(ok.info.shortName, "A");
    FileInfo overrun(FileInfo::FILE_INFO, 3);
    NetBuf o;
    o.putData(bad.data(), bad.size());
    o.setCursor(0);
    EXPECT_EQ(fileInfoFailure([&] { overrun.unmarshal(o, static_cast<uint32_t>(bad.size())); }), malformed(3));
}

TEST(FileInfoFailures, ShortBlocksAndUnknownLevels)
{
    for (int32_t level : {3, 4, 5, 6, 8, 14, 17, 18, 21, 22, 512, 514}) {
        FileInfo info(FileInfo::FILE_INFO, level);
        NetBuf buf;
        buf.putFill(0, 3);
        buf.setCursor(0);
        EXPECT_EQ(fileInfoFailure([&] { info.unmarshal(buf, 3); }), malformed(level));
        EXPECT_EQ(info.populated, 0u);
    }
    FileInfo unknown(FileInfo::FILE_INFO, 7);
    NetBuf buf;
    buf.putFill(0, 64);
    buf.setCursor(0);
    EXPECT_EQ(fileInfoFailure([&] { unknown.unmarshal(buf, 64); }), "6: SMB unmarshalFileInfo: Unknown Info Level : 7");
    FileInfo fs(FileInfo::FILESYSTEM_INFO, 3);
    EXPECT_EQ(fileInfoFailure([&] { fs.unmarshal(buf, 64); }), "6: Unknown FileSystem Info Level : 3");
    // Neither kind: nothing is read.
    FileInfo other(3, 4);
    buf.setCursor(0);
    other.unmarshal(buf, 64);
    EXPECT_EQ(buf.cursorOffset(), 0u);
    EXPECT_EQ(other.populated, 0u);
}

TEST(FileInfoMarshal, SizesAndPayloadsByLevel)
{
    for (int32_t level : {1, 2, 3, 6, 7, 8, 12, 17, 18, 21, 22, 24, 25, 28, 34, 35, 37, 38}) {
        FileInfo info(FileInfo::FILE_INFO, level);
        EXPECT_EQ(info.marshalSize(), 0u) << level;
    }
    FileInfo disposition(FileInfo::FILE_INFO, 13);
    EXPECT_EQ(disposition.marshalSize(), 1u);
    NetBuf out;
    disposition.marshal(out);
    EXPECT_EQ(toHex(vexo::test::dataOf(out)), "01");

    FileInfo rename(FileInfo::FILE_INFO, 10);
    rename.name = kUtf8Mixed;
    EXPECT_EQ(rename.marshalSize(), 12u);
    NetBuf none;
    EXPECT_EQ(fileInfoFailure([&] { rename.marshal(none); }), "6: SMB setFileInfo: Unknown Info Level : 10");
    FileInfo other(FileInfo::FILE_INFO, 9);
    EXPECT_EQ(fileInfoFailure([&] { other.marshalSize(); }), "6: SMB setFileInfo: Unknown Info Level : 9");
    EXPECT_EQ(fileInfoFailure([&] { other.marshal(none); }), "6: SMB setFileInfo: Unknown Info Level : 9");
    EXPECT_EQ(none.size(), 0u);
}

TEST(FileInfoState, ResetKeepsTheNamesAndClearsTheRest)
{
    std::string block;
    putLe64(block, 2, 4);
    block += fromHex("4100");
    Read r(21, block, 6);
    r.info.name = "kept";
    r.info.endOfFile = 9;
    r.info.chkPopulated(FileInfo::POP_SHORT_NAME);
    r.info.reset();
    EXPECT_EQ(r.info.name, "kept");
    EXPECT_EQ(r.info.shortName, "A");
    EXPECT_EQ(r.info.populated, 0u);
    EXPECT_EQ(r.info.endOfFile, 0u);
    EXPECT_EQ(r.info.uid, 0xFFFFFFFEu);
    EXPECT_EQ(r.info.gid, 0xFFFFFFFEu);
    EXPECT_EQ(r.info.infoLevel, 21);
    EXPECT_EQ(fileInfoFailure([&] { r.info.chkPopulated(FileInfo::POP_NAME); }),
              "6: SMB chkPopulated: Tried to access an unpopulated field (0x1)");
    EXPECT_EQ(fileInfoFailure([&] { r.info.chkPopulated(0x104); }),
              "6: SMB chkPopulated: Tried to access an unpopulated field (0x104)");
}

}  // namespace
