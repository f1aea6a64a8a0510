// SMBSrchList: one directory search on a client. The codecs write the
// search state into their requests and fill it from the responses (SMB1:
// search id, entry count, end flag and where the entries start; SMB2: the
// directory handle the search runs on and the entries' length); nextEntry
// and next hand the entries out one by one, querying again when a response
// is used up, until the server says the search ended.
//
// The client must outlive its searches: the destructor closes the
// directory handle through it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "wire/netbuf.h"

namespace vexo {

class FileInfo;
class SMBClient;
class SmbFH;

class SMBSrchList {
public:
    // Sends the first query at once. An empty pattern is "*".
    SMBSrchList(SMBClient& client, const std::string& directory, const std::string& pattern,
                uint16_t searchAttributes, uint32_t infoClass);
    virtual ~SMBSrchList();
    SMBSrchList(const SMBSrchList&) = delete;
    SMBSrchList& operator=(const SMBSrchList&) = delete;

    // Whether another entry is there (querying the server for the next
    // response when this one is used up).
    bool nextEntry();
    // The next entry into info; false at the end of the search.
    bool next(FileInfo& info);

    // The search state the codecs read and write.
    std::shared_ptr<SmbFH> dirHandle;
    bool firstQuery = true;
    std::string pattern;
    std::string patternUtf16;
    std::string directory;
    uint16_t searchAttributes;
    uint16_t searchCount = 32;
    // Close at the end of the search, return resume keys.
    uint16_t searchFlags = 6;
    uint32_t infoClass;
    uint16_t searchId = 0;
    // SMB1: the entries the current response announced.
    uint16_t entryCount = 0;
    // SMB2: the byte length of the current response's entries.
    uint32_t dataLength = 0;
    bool endOfSearch = false;
    uint16_t eaErrorOffset = 0;
    uint16_t lastNameOffset = 0;
    // Buffer offset of the current response's first entry.
    uint32_t dataOffset = 0;
    uint32_t resumeKey = 0;
    // UTF-8; the codec sends it as UTF-16.
    std::string resumeName;

    NetBuf response;

private:
    void query();
    // Step 2 of nextEntry over the current response; -1 when used up.
    int entryInResponse();

    SMBClient& m_client;
    uint32_t m_curCount = 0;
    uint32_t m_consumed = 0;
};

}  // namespace vexo
