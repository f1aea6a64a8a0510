// An in-memory share behind an Smb2ServerDouble: CREATE (open, supersede,
// create; directories), CLOSE (a delete-pending object goes), READ, WRITE,
// QUERY_INFO (stream information), SET_INFO (delete pending, rename),
// QUERY_DIRECTORY (FileBothDirectoryInformation, a few entries per answer,
// then STATUS_NO_MORE_FILES) and IOCTL pipe transceive (the answer is the
// input, reversed). Names are kept as the UTF-16LE bytes that came. Faults
// to inject: short reads and writes, a read that returns nothing, a first
// answer of a command with an error status. No GoogleTest in here.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "tests/smb/support/smb2_server_double.h"

namespace vexo::test {

// A FileBothDirectoryInformation entry (NextEntryOffset 0, attributes 0x20)
// of a UTF-16LE name, padded to 8 bytes.
std::string bothDirectoryEntry(uint32_t fileIndex, const std::string& name, uint64_t size);

class Smb2FileShare {
public:
    explicit Smb2FileShare(std::shared_ptr<Smb2ServerDouble> server);

    // UTF-16LE of an ASCII text.
    static std::string wide(const std::string& ascii);

    // Contents by name (UTF-16LE); directories by name.
    std::map<std::string, std::string> files;
    std::set<std::string> directories;
    // At most this many bytes per READ answer (0: as asked).
    uint32_t readCap = 0;
    // READs at or past this offset return no data.
    uint64_t emptyReadsFrom = UINT64_MAX;
    // WRITE answers report this many bytes fewer than came.
    uint32_t writeShortBy = 0;
    // Entries per QUERY_DIRECTORY answer.
    std::size_t entriesPerAnswer = 3;
    // The next answers of a command with these statuses, then normal ones.
    std::map<uint16_t, std::vector<uint32_t>> failFirst;
    // Counted by command.
    std::map<uint16_t, int> count;

private:
    bool answer(const Smb2Seen& request, uint32_t& status, std::string& body);

    struct Open {
        std::string name;
        bool directory = false;
        bool deletePending = false;
        std::size_t listed = 0;
    };
    std::map<uint64_t, Open> m_opens;
    uint64_t m_nextId = 1;
};

}  // namespace vexo::test
