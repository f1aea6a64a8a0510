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

MessageView::MessageView(NetBuf& msg, uint32_t from)
{
    if (msg.linked() != nullptr || msg.size() < from) {
        m_copy = messageBytes(msg, from);
        m_data = reinterpret_cast<const unsigned char*>(m_copy.data());
        m_size = m_copy.size();
        return;
    }
    m_data = msg.start() + from;
    m_size = static_cast<std::size_t>(msg.size() - from);
}

}  // namespace vexo
