// SmbObject: the base of every object of an SMB connection chain (client
// object -> tree -> session -> server connection). Each object uses the next
// one through a shared pointer, created on first need, and registers itself
// with it as a client; a failure travels the other way, the used object
// aborting its clients. The client list does not own its entries: every
// object withdraws itself from the object it uses before it lets go of it,
// so an abort never reaches an object that is gone.
//
// A chain is driven by one thread at a time; the mutex guards the client
// list alone, taken from the server towards the client objects.
#pragma once

#include <list>

#include "runtime/mutex.h"
#include "smb/client/smbparams.h"

namespace vexo {

class NetBuf;

class SmbObject {
public:
    // Parameters with the service "?????".
    SmbObject();
    explicit SmbObject(const SmbParams& params);
    SmbObject(const SmbObject&) = delete;
    SmbObject& operator=(const SmbObject&) = delete;
    // Frees the list entries, never the objects they name.
    virtual ~SmbObject();

    // Slot order is part of the interface: keep it.
    // One request through the chain and its response; fragment marks one
    // piece of a longer message.
    virtual void pktExchange(NetBuf& request, NetBuf& response, bool fragment) = 0;
    // A request whose response is not awaited.
    virtual int send(NetBuf& request) = 0;
    // This level up (and, on demand, the levels below).
    virtual void connect() = 0;
    // This level down in an orderly way.
    virtual void disconnect() = 0;
    // This level marked down without a word to the server; then the clients.
    virtual void abortConnect() = 0;
    // Counted without the mutex.
    virtual int clientCount();
    virtual void addClient(SmbObject* client);
    // Every entry equal to client.
    virtual void removeClient(SmbObject* client);
    // abortConnect of every client, in registration order.
    virtual void abortClients();

    SmbParams& params() { return m_params; }
    const SmbParams& params() const { return m_params; }

protected:
    SmbParams m_params;
    Mutex m_mutex;
    std::list<SmbObject*> m_clients;
};

}  // namespace vexo
