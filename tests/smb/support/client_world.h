// What an SMBClient under test runs against: a scripted server and a
// scripted GSS context, installed for the world's lifetime; a client over
// the SMB2 server double with them; the names a directory search lists. No
// GoogleTest in here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/smb/support/scripted_gss.h"
#include "tests/smb/support/scripted_server.h"
#include "tests/smb/support/smb2_file_share.h"
#include "tests/smb/support/smb2_server_double.h"

namespace vexo {
class SMBClient;
class SmbFH;
class SmbServer;
}

namespace vexo::test {

class ClientWorld {
public:
    std::shared_ptr<SmbScript> script = std::make_shared<SmbScript>();
    std::shared_ptr<GssScript> gss = std::make_shared<GssScript>();

private:
    ScopedSmbScript m_scripted{script};
    ScopedGssScript m_scriptedGss{gss};
};

// What a Smb2ClientRig is built with.
struct Smb2ClientSetup {
    const char* share = "vexoscratch";
    const char* service = "A:";
    uint16_t dialect = 0x0202;
    uint32_t maxRead = 1000;
    uint32_t maxWrite = 1000;
    // Each test file names its own.
    const char* credCache = "FILE:/tmp/vexo-client-test-ccache";
};

// A client of \\dc1.vexolab.test\<share> and its world: an SMB2 server
// double with an in-memory share, answering through script->respond (which
// a test may wrap), and a GSS context that yields the double's session key.
class Smb2ClientRig : public ClientWorld {
public:
    explicit Smb2ClientRig(const Smb2ClientSetup& setup = {});

    // \data.bin opened for reading.
    std::shared_ptr<SmbFH> openData();
    // The connection under the client's tree.
    SmbServer& connection();

    std::shared_ptr<Smb2ServerDouble> server = std::make_shared<Smb2ServerDouble>();
    Smb2FileShare share{server};
    std::shared_ptr<SMBClient> client;
};

// n bytes of lower-case letters that do not repeat within 676 bytes.
std::string letterPattern(std::size_t n);

// The names SMBSrchList lists of the share's root ("*", attributes 0x16,
// class 3), in order.
std::vector<std::string> rootListing(SMBClient& client);

}  // namespace vexo::test
