// SMBClient: the top of an SMB chain (client -> tree -> session -> server
// connection) and the file interface users hold: open and close file and
// pipe handles, chunked reads and writes, named-pipe transactions, and the
// file, directory and copy operations of smbfileops.cpp. It never builds a
// message itself: the codec of the server connection does. Channel
// "lindra.smb.smbclient".
//
// One thread at a time drives a client, as the whole chain; the handle
// mutex guards the open-handle list alone.
#pragma once

#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <string>

#include "smb/client/smbobject.h"

namespace vexo {

class FileInfo;
class NetBuf;
class SecurityDescriptor;
class SmbFH;
class SmbPacket;
class SmbTree;
class SMBSrchList;

class SMBClient : public SmbObject {
public:
    // Bit of m_flags: path information is set through a handle.
    static constexpr uint32_t SET_PATH_INFO_BY_HANDLE = 0x1;

    // From a UNC path (\\server\share, slashes allowed). A null service or
    // cache keeps the default.
    SMBClient(const char* domain, const std::string& uncPath, const char* service, const char* credCache,
              krb5_dc_locator_fn dcLocator = nullptr, krb5_gic_fn gicCallback = nullptr,
              std::shared_ptr<void> gicData = {}, krb5_gic_copy_fn gicCopy = nullptr,
              krb5_gic_free_fn gicFree = nullptr);
    // From server and share.
    SMBClient(const char* domain, const std::string& server, const std::string& share, const char* service,
              const char* credCache, krb5_dc_locator_fn dcLocator = nullptr, krb5_gic_fn gicCallback = nullptr,
              std::shared_ptr<void> gicData = {}, krb5_gic_copy_fn gicCopy = nullptr,
              krb5_gic_free_fn gicFree = nullptr);
    // disconnect (failures logged), then the list, then the tree.
    ~SMBClient() override;

    void pktExchange(NetBuf& request, NetBuf& response, bool fragment) override;
    int send(NetBuf& request) override;
    void connect() override;
    void disconnect() override;
    // Only logs: the tree's abort ends here.
    void abortConnect() override;

    // The tree, made, registered with and connected on first use; with
    // reconnect, connected again when it is down.
    std::shared_ptr<SmbTree> getTree(bool reconnect);
    void reconnect();
    // One exchange. A failure of the library's family calls abortConnect and
    // passes on; with recover it is tried once more on a reconnected tree.
    // KerberosException and foreign exceptions pass at once.
    void doPktExchange(NetBuf& request, NetBuf& response, bool recover);

    std::shared_ptr<SmbFH> openFile(const char* fileName, uint32_t disposition, uint32_t mode,
                                    uint32_t desiredAccess, uint32_t rootFID, uint32_t createFlags,
                                    uint32_t createOptions, uint32_t shareAccess, uint32_t fileAttrs,
                                    uint32_t impersonation);
    std::shared_ptr<SmbFH> openPrintFile(const char* fileName);
    // Off the list, then closed (an unlisted handle is closed too).
    void closeFile(const std::shared_ptr<SmbFH>& handle);
    // Appends up to size bytes at offset to out (requests of at most the
    // codec's read size; a short answer ends it); rewinds out; the total.
    uint64_t read(const std::shared_ptr<SmbFH>& handle, NetBuf& out, uint64_t offset, int64_t size);
    // All of data (and its linked buffers) at offset, in chunks of the
    // codec's write size; a chunk the server writes short raises
    // SMBClientException (code 5).
    void write(const std::shared_ptr<SmbFH>& handle, uint64_t offset, NetBuf& data);
    // One pipe transaction; the reply's data at response's cursor. A
    // maximum of 0 takes the codec's read size, at most 65535.
    void transaction(const std::shared_ptr<SmbFH>& pipe, NetBuf& requestData, NetBuf& response,
                     uint16_t maxResponse);

    // File operations (smbfileops.cpp).
    void queryFileInfo(const std::shared_ptr<SmbFH>& handle, FileInfo& info);
    void setFileInfo(const std::shared_ptr<SmbFH>& handle, FileInfo& info);
    void queryPathInfo(const std::string& path, FileInfo& info);
    void setPathInfo(const std::string& path, FileInfo& info);
    void makeDirectory(const std::string& path);
    void removeDirectory(const std::string& path);
    void deleteFile(const std::string& path);
    void renameFile(const std::string& oldName, const std::string& newName, uint16_t searchAttributes);
    std::string queryLinkTarget(const std::string& path, int32_t level);
    void createLink(const std::string& path, const std::string& target, int32_t level);
    // The first or next response of a search into response (the directory
    // opened on the second attempt where the dialect needs a handle).
    void queryDirectory(SMBSrchList& search, NetBuf& response);
    // Copies a remote file into a local stream, or a local stream into a
    // remote file; with convert, LF <-> CR LF. Every byte or an exception
    // that says how far the copy got.
    // SMB1 only: SMBException (code 12) on other dialects. Asks again with
    // the size the server needs, five times at most.
    void ntTransGetSecDesc(const std::shared_ptr<SmbFH>& handle, uint32_t securityInformation,
                           SecurityDescriptor& descriptor);
    void ntTransSetSecDesc(const std::shared_ptr<SmbFH>& handle, const SecurityDescriptor& descriptor);
    void getRemoteFile(const std::string& remoteName, FILE* local, bool convert);
    void putRemoteFile(FILE* local, const std::string& remoteName, bool convert);

    uint32_t flags() const { return m_flags; }
    // The open handles, in the order they were opened.
    std::size_t openHandleCount();

    // The codec of the tree's server connection.
    std::shared_ptr<SmbPacket> codec();

private:
    std::shared_ptr<SmbTree> m_tree;
    Mutex m_handleMutex;
    std::list<std::shared_ptr<SmbFH>> m_handles;
    uint32_t m_flags = 0;
};

}  // namespace vexo
