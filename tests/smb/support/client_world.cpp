/*
 * Wires a client to a scripted SMB2 server and a scripted GSS context that hold one session key,
 * so both ends start from the same secret. The base class installs both scripts before the
 * constructor body creates the client. The helpers then open a file, reach the connection and list
 * the root through that client.
 */
#include "tests/smb/support/client_world.h"

#include "smb/client/fileinfo.h"
#include "smb/client/smbclient.h"
#include "smb/client/smbfh.h"
#include "smb/client/smbsearch.h"
#include "smb/client/smbserver.h"
#include "smb/client/smbtree.h"
#include "smb/client/smbuser.h"

namespace vexo::test {

Smb2ClientRig::Smb2ClientRig(const Smb2ClientSetup& setup)
{
    server->dialect = setup.dialect;
    server->maxReadSize = setup.maxRead;
    server->maxWriteSize = setup.maxWrite;
    server->maxTransactSize = 65536;
    server->sessionKey = std::string(16, '\x5a');
    script->respond = Smb2ServerDouble::responder(server);
    gss->steps = {{"AP-REQ token", 1}, {"", 0}};
    gss->sessionKey = server->sessionKey;
    client = std::make_shared<SMBClient>("vexolab.test", std::string("\\\\dc1.vexolab.test\\") + setup.share,
                                         setup.service, setup.credCache);
}

std::shared_ptr<SmbFH> Smb2ClientRig::openData()
{
    return client->openFile("\\data.bin", 1, 0, 1, 0, 0, 0, 3, 0, 2);
}

SmbServer& Smb2ClientRig::connection()
{
    return *client->getTree(false)->getUser(false)->getServer(false);
}

std::string letterPattern(std::size_t n)
{
    std::string out;
    // 7 shares no factor with 26, so each run of 26 holds every letter once, and i / 26 shifts the
    // next run by one: i = 0 gives a, 1 gives h, 26 gives b.
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(static_cast<char>('a' + (i * 7 + i / 26) % 26));
    return out;
}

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
