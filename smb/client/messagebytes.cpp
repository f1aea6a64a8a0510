#include "smb/client/messagebytes.h"

#include "smb/utils/bufguard.h"
#include "wire/netbuf.h"

namespace vexo {

std::string messageBytes(NetBuf& msg, uint32_t from)
{
    boost::shared_ptr<NetBuf> flat;
    NetBuf* source = &msg;
    if (msg.linked() != nullptr) {
        flat = msg.flatten();
        source = flat.get();
    }
    BufGuard keep(*source);
    source->setCursor(0);
    source->getDataPointer(from);
    return source->getBytes(source->size() - from);
}

}  // namespace vexo
