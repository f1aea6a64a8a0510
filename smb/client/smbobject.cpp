#include "smb/client/smbobject.h"

#include <algorithm>
#include <vector>

#include "runtime/log.h"
#include "smb/client/smb_channels.h"

namespace vexo {

namespace {

SmbParams anyServiceParams()
{
    SmbParams params;
    params.service = SmbParams::ANY_SERVICE;
    return params;
}

}  // namespace

SmbObject::SmbObject() : m_params(anyServiceParams()) {}

SmbObject::SmbObject(const SmbParams& params) : m_params(params) {}

SmbObject::~SmbObject() = default;

int SmbObject::clientCount()
{
    return static_cast<int>(m_clients.size());
}

void SmbObject::addClient(SmbObject* client)
{
    Lock lock(m_mutex);
    m_clients.push_back(client);
}

void SmbObject::removeClient(SmbObject* client)
{
    Lock lock(m_mutex);
    m_clients.remove(client);
}

void SmbObject::abortClients()
{
    Lock lock(m_mutex);
    // A client's abort may withdraw another client (or itself): each entry
    // is looked up again before it is called.
    const std::vector<SmbObject*> snapshot(m_clients.begin(), m_clients.end());
    for (SmbObject* client : snapshot) {
        if (std::find(m_clients.begin(), m_clients.end(), client) == m_clients.end())
            continue;
        VEXO_LOG(detail::objectChannel(), Logger::DEBUG, "SMB abort clients");
        client->abortConnect();
    }
}

}  // namespace vexo
