/*
 * Keeps a share in memory and answers SMB2 file commands on it. The constructor hooks answer()
 * into the server double, which then passes each request in for a status and a body. CREATE
 * registers an open under a new id, the other handle commands look that id up, and CLOSE removes
 * it. Files are found by name through the open, and names are raw UTF-16LE bytes throughout.
 * Settings such as failFirst, readCap and writeShortBy bend the answers for a test.
 */
#include "tests/smb/support/smb2_file_share.h"

#include <algorithm>

namespace vexo::test {

std::string bothDirectoryEntry(uint32_t fileIndex, const std::string& name, uint64_t size)
{
    std::string entry = le32(0) + le32(fileIndex) + le64(1) + le64(2) + le64(3) + le64(4) + le64(size) + le64(size) +
                        le32(0x20) + le32(static_cast<uint32_t>(name.size())) + le32(0) + std::string(2, '\0') +
                        std::string(24, '\0') + name;
    // Entries are padded to 8 bytes so that the next one starts aligned. The fixed part takes 94
    // bytes, so a 16-byte name ends at 110 and the entry grows to 112; the name length field still
    // says 16.
    entry.resize((entry.size() + 7) / 8 * 8, '\0');
    return entry;
}

namespace {

constexpr uint16_t CREATE = 5;
constexpr uint16_t CLOSE = 6;
constexpr uint16_t READ = 8;
constexpr uint16_t WRITE = 9;
constexpr uint16_t IOCTL = 11;
constexpr uint16_t QUERY_DIRECTORY = 14;
constexpr uint16_t QUERY_INFO = 16;
constexpr uint16_t SET_INFO = 17;
// Field positions are counted from the body, which follows the 64-byte header. Buffer offsets
// found inside a request count from the header instead, so they index the message directly.
constexpr std::size_t kBody = 64;
constexpr uint32_t kNotFound = 0xC0000034;
constexpr uint32_t kCollision = 0xC0000035;
constexpr uint32_t kInvalidHandle = 0xC0000008;
constexpr uint32_t kNoMoreFiles = 0x80000006;

std::string le8(uint8_t v)
{
    return std::string(1, static_cast<char>(v));
}

}  // namespace

Smb2FileShare::Smb2FileShare(std::shared_ptr<Smb2ServerDouble> server)
{
    // The handler holds a bare `this`, so the share must stay alive and at the same address for as
    // long as the double may call it.
    server->fileCommand = [this](const Smb2Seen& request, uint32_t& status, std::string& body) {
        return answer(request, status, body);
    };
}

std::string Smb2FileShare::wide(const std::string& ascii)
{
    // Adding a zero byte gives UTF-16LE for ASCII characters only.
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

bool Smb2FileShare::answer(const Smb2Seen& request, uint32_t& status, std::string& body)
{
    const std::string& m = request.message;
    ++count[request.command];
    auto failing = failFirst.find(request.command);
    // Planned failures are used up one per request, before the command touches anything: with two
    // statuses listed for CREATE, the first two fail and the third is carried out. The count above
    // includes the failed ones.
    if (failing != failFirst.end() && !failing->second.empty()) {
        status = failing->second.front();
        failing->second.erase(failing->second.begin());
        return true;
    }
    switch (request.command) {
    case CREATE: {
        const uint32_t disposition = le32At(m, kBody + 36);
        const uint32_t options = le32At(m, kBody + 40);
        const uint16_t nameAt = le16At(m, kBody + 44);
        const uint16_t nameLength = le16At(m, kBody + 46);
        const std::string name = m.substr(nameAt, nameLength);
        // The empty name is the root of the share, which always exists and is a directory.
        const bool exists = files.count(name) != 0 || directories.count(name) != 0 || name.empty();
        Open open{name, (options & 1) != 0 || directories.count(name) != 0 || name.empty(), false, 0};
        // Disposition 1 needs an existing name and 2 a new one; both checks come before any change
        // to the share. Of the rest, 0 empties an existing file, and 3 opens what is there or
        // creates it.
        if (disposition == 1 && !exists) {
            status = kNotFound;
            return true;
        }
        if (disposition == 2 && exists) {
            status = kCollision;
            return true;
        }
        if (open.directory)
            directories.insert(name);
        else if (disposition == 0 || !exists)
            files[name].clear();
        // The id goes out as the second half of the file handle, and that is the half the other
        // commands read back. The first half, 0x100 + id, is not looked at again.
        const uint64_t id = m_nextId++;
        m_opens[id] = open;
        const uint64_t size = open.directory ? 0 : files[name].size();
        body = le16(89) + le8(0) + le8(0) + le32(1) + le64(1) + le64(2) + le64(3) + le64(4) + le64(size) +
               le64(size) + le32(open.directory ? 0x10 : 0x20) + le32(0) + le64(0x100 + id) + le64(id) + le32(0) +
               le32(0);
        return true;
    }
    case CLOSE: {
        const uint64_t id = le64At(m, kBody + 16);
        auto open = m_opens.find(id);
        if (open == m_opens.end()) {
            status = kInvalidHandle;
            return true;
        }
        // A delete requested through SET_INFO happens here, at close. The names must be erased
        // before the open that holds them.
        if (open->second.deletePending) {
            files.erase(open->second.name);
            directories.erase(open->second.name);
        }
        m_opens.erase(open);
        body = le16(60) + std::string(58, '\0');
        return true;
    }
    case READ: {
        uint32_t length = le32At(m, kBody + 4);
        const uint64_t offset = le64At(m, kBody + 8);
        auto open = m_opens.find(le64At(m, kBody + 24));
        if (open == m_opens.end()) {
            status = kInvalidHandle;
            return true;
        }
        const std::string& data = files[open->second.name];
        if (readCap != 0)
            length = std::min(length, readCap);
        // A read at or past the end, or from emptyReadsFrom on, succeeds with no data. One that
        // crosses the end is cut: offset 8, length 4 in a 10-byte file gives 2 bytes.
        std::string out;
        if (offset < data.size() && offset < emptyReadsFrom)
            out = data.substr(offset, length);
        // 80 is where the data starts: the 64-byte header plus the 16 fixed bytes of this body.
        body = le16(17) + le8(80) + le8(0) + le32(static_cast<uint32_t>(out.size())) + le32(0) + le32(0) + out;
        return true;
    }
    case WRITE: {
        const uint16_t dataAt = le16At(m, kBody + 2);
        const uint32_t length = le32At(m, kBody + 4);
        const uint64_t offset = le64At(m, kBody + 8);
        auto open = m_opens.find(le64At(m, kBody + 24));
        if (open == m_opens.end()) {
            status = kInvalidHandle;
            return true;
        }
        std::string& data = files[open->second.name];
        // Writing past the end fills the gap with zeros: 2 bytes at offset 6 of a 4-byte file make
        // it 8 long, with bytes 4 and 5 zero.
        if (data.size() < offset + length)
            data.resize(offset + length, '\0');
        data.replace(offset, length, m.substr(dataAt, length));
        // All the data is stored; only the reported count is lowered. The comparison stops the
        // unsigned subtraction from wrapping, so the count bottoms out at 0.
        const uint32_t reported = length > writeShortBy ? length - writeShortBy : 0;
        body = le16(17) + le16(0) + le32(reported) + le32(0) + le32(0);
        return true;
    }
    case QUERY_INFO: {
        auto open = m_opens.find(le64At(m, kBody + 32));
        if (open == m_opens.end()) {
            status = kInvalidHandle;
            return true;
        }
        const uint64_t size = files[open->second.name].size();
        // Whatever information class is asked for, the answer is a single stream entry for the
        // unnamed data stream.
        const std::string stream = wide("::$DATA");
        const std::string info = le32(0) + le32(static_cast<uint32_t>(stream.size())) + le64(size) + le64(size) + stream;
        body = le16(9) + le16(72) + le32(static_cast<uint32_t>(info.size())) + info;
        return true;
    }
    case SET_INFO: {
        auto open = m_opens.find(le64At(m, kBody + 24));
        if (open == m_opens.end()) {
            status = kInvalidHandle;
            return true;
        }
        const uint8_t infoClass = static_cast<uint8_t>(m[kBody + 3]);
        const uint16_t bufferAt = le16At(m, kBody + 8);
        if (infoClass == 13) {
            // Only marks the open; a zero byte takes the mark off again.
            open->second.deletePending = m[bufferAt] != 0;
        } else if (infoClass == 10) {
            // In the rename buffer, the name length is at 16 and the name at 20. Moving the map
            // node carries the content over to the new key, and the open's name has to follow
            // because reads and writes find the file by it.
            const std::string to = m.substr(bufferAt + 20, le32At(m, bufferAt + 16));
            auto node = files.extract(open->second.name);
            node.key() = to;
            files.insert(std::move(node));
            open->second.name = to;
        }
        body = le16(2);
        return true;
    }
    case QUERY_DIRECTORY: {
        auto open = m_opens.find(le64At(m, kBody + 16));
        if (open == m_opens.end() || !open->second.directory) {
            status = kInvalidHandle;
            return true;
        }
        std::vector<std::string> names;
        for (const auto& [name, data] : files)
            names.push_back(name);
        std::string entries;
        std::size_t last = 0;
        // A reference into the open, so the position survives between requests: three files at two
        // per answer give two, then one, then kNoMoreFiles.
        std::size_t& listed = open->second.listed;
        for (std::size_t n = 0; n < entriesPerAnswer && listed < names.size(); ++n, ++listed) {
            const std::string& name = names[listed];
            const std::string entry = bothDirectoryEntry(static_cast<uint32_t>(listed + 1), name, files[name].size());
            // An entry is built with a next-offset of 0, which marks the last one. When another
            // follows, the previous entry's field is overwritten with the distance between them,
            // 112 for a 112-byte entry.
            if (!entries.empty())
                entries.replace(last, 4, le32(static_cast<uint32_t>(entries.size() - last)));
            last = entries.size();
            entries += entry;
        }
        if (entries.empty()) {
            status = kNoMoreFiles;
            return true;
        }
        body = le16(9) + le16(72) + le32(static_cast<uint32_t>(entries.size())) + entries;
        return true;
    }
    case IOCTL: {
        const uint32_t inputAt = le32At(m, kBody + 24);
        const uint32_t inputCount = le32At(m, kBody + 28);
        // Sends the input back reversed, abc as cba, so a test can tell the output from an echo of
        // its own request. The handle is copied without being looked up.
        std::string output = m.substr(inputAt, inputCount);
        std::reverse(output.begin(), output.end());
        body = le16(49) + le16(0) + le32(le32At(m, kBody + 4)) + m.substr(kBody + 8, 16) + le32(112) + le32(0) +
               le32(112) + le32(static_cast<uint32_t>(output.size())) + le32(0) + le32(0) + output;
        return true;
    }
    default:
        return false;
    }
}

}  // namespace vexo::test
