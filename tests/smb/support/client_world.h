// What an SMBClient under test runs against: a scripted server and a
// scripted GSS context, installed for the world's lifetime, and the names a
// directory search lists. No GoogleTest in here.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/smb/support/scripted_gss.h"
#include "tests/smb/support/scripted_server.h"

namespace vexo {
class SMBClient;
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

// The names SMBSrchList lists of the share's root ("*", attributes 0x16,
// class 3), in order.
std::vector<std::string> rootListing(SMBClient& client);

}  // namespace vexo::test
