#include "tests/smb/support/client_world.h"

#include "smb/client/fileinfo.h"
#include "smb/client/smbclient.h"
#include "smb/client/smbsearch.h"

namespace vexo::test {

std::vector<std::string> rootListing(SMBClient& client)
{
    SMBSrchList search(client, "\\", "*", 0x16, 3);
    std::vector<std::string> names;
    FileInfo entry(FileInfo::FILE_INFO, 3);
    while (search.next(entry))
        names.push_back(entry.name);
    return names;
}

}  // namespace vexo::test
