#include "smb/client/smbsearch.h"

#include "runtime/error_util.h"
#include "runtime/log.h"
#include "smb/client/fileinfo.h"
#include "smb/client/smbclient.h"
#include "smb/client/smbfh.h"
#include "smb/client/utf16text.h"
#include "smb/client/smb_channels.h"

namespace vexo {

SMBSrchList::SMBSrchList(SMBClient& client, const std::string& directory_, const std::string& pattern_,
                         uint16_t searchAttributes_, uint32_t infoClass_)
    : pattern(pattern_.empty() ? "*" : pattern_),
      patternUtf16(utf8ToUtf16le(pattern)),
      directory(directory_),
      searchAttributes(searchAttributes_),
      infoClass(infoClass_),
      m_client(client)
{
    VEXO_LOG(detail::clientChannel(), Logger::TRACE,
             "SMBSrchList::SMBSrchList pattern=%s attributes=0x%x infoClass=0x%x\n", pattern_.c_str(),
             static_cast<unsigned>(searchAttributes), infoClass);
    query();
}

SMBSrchList::~SMBSrchList()
{
    try {
        m_client.closeFile(dirHandle);
    } catch (const std::exception& e) {
        VEXO_LOG(detail::clientChannel(), Logger::DEBUG, "SMBSrchList: close of the directory failed: %s", e.what());
    }
}

void SMBSrchList::query()
{
    m_client.queryDirectory(*this, response);
    m_curCount = 0;
    m_consumed = 0;
}

int SMBSrchList::entryInResponse()
{
    if (entryCount != 0) {
        if (m_curCount < entryCount && (dataLength == 0 || m_consumed < dataLength)) {
            ++m_curCount;
            return 1;
        }
        return -1;
    }
    if (dataLength != 0)
        return m_consumed < dataLength ? 1 : -1;
    return 0;
}

bool SMBSrchList::nextEntry()
{
    VEXO_LOG(detail::clientChannel(), Logger::TRACE, "SMBSrchList::nextEntry: m_curCount=%u  responseCount=%u\n",
             m_curCount, static_cast<unsigned>(entryCount));
    const int here = entryInResponse();
    if (here >= 0)
        return here == 1;
    if (endOfSearch) {
        VEXO_LOG(detail::clientChannel(), Logger::TRACE, "SMBSrchList: end of search\n");
        return false;
    }
    query();
    return entryInResponse() == 1;
}

bool SMBSrchList::next(FileInfo& info)
{
    if (!nextEntry())
        return false;
    response.setByteOrder(1);
    const uint32_t start = response.cursorOffset();
    const uint32_t nextOffset = response.getUint32();
    if (nextOffset != 0 && nextOffset < 4)
        throw SMBClientException(__FILE__, __LINE__, "SMBSrchList::next: malformed entry offset", 6);
    if (dataLength != 0)
        m_consumed = nextOffset != 0 ? m_consumed + nextOffset : dataLength;
    // The entry ends where the next one starts; the last one at the data's end.
    info.unmarshal(response, nextOffset != 0 ? nextOffset - 4 : 0);
    info.chkPopulated(FileInfo::POP_NAME);
    resumeName = info.name;
    info.chkPopulated(FileInfo::POP_FILE_INDEX);
    resumeKey = info.fileIndex;
    VEXO_LOG(detail::clientChannel(), Logger::TRACE, "SMBSrchList::next: resumeKey=%u  longname=%s\n", resumeKey,
             info.name.c_str());
    if (nextOffset != 0)
        response.setCursor(start + nextOffset);
    return true;
}

}  // namespace vexo
