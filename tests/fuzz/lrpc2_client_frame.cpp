// fuzz-depends: pelkit
// The bytes are the server's hello answer and a reply frame; our client
// connects, exchanges one request and reads them, signing on or off. Only
// session codes may come out.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "lib/pelkit/lrpc2_msg.h"
#include "lib/pelkit/lrpc2_session.h"

namespace {

struct Listener {
    std::string dir;
    std::string path;
    int fd = -1;
    Listener()
    {
        char tmpl[] = "/tmp/lrpc2fuzz.XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return;
        dir = tmpl;
        path = dir + "/s";
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un addr;
        std::memset(&addr, 0, sizeof(addr));
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size());
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 4) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~Listener()
    {
        if (fd >= 0)
            close(fd);
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
};

void check(int rc)
{
    if (rc != 0 && (rc < 401 || rc > 429))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Listener listener;
    if (listener.fd < 0 || size < 1 || size > 60000)
        return 0;
    int mode = data[0] % 3;
    int version = 2 + (data[0] >> 2) % 4;
    data++;
    size--;
    std::thread server([&] {
        int fd = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        size_t done = 0;
        while (done < size) {
            ssize_t w = send(fd, data + done, size - done, MSG_NOSIGNAL);
            if (w <= 0)
                break;
            done += static_cast<size_t>(w);
        }
        shutdown(fd, SHUT_WR);
        char sink[4096];
        while (read(fd, sink, sizeof(sink)) > 0) {
        }
        close(fd);
    });
    int err = -1;
    LRPC2Session* s = LRPC2ConnectSimple(listener.path.c_str(), LRPC2MessageTable(), 1, 1, version, mode, &err);
    check(err);
    if (s != nullptr) {
        LRPC2Msg* req = LRPC2MsgNew(1500, LRPC2MessageTable(), 48, nullptr);
        LRPC2MsgAddString(req, "alice");
        LRPC2MsgAddBool(req, 0);
        LRPC2MsgFinalize(req);
        LRPC2Msg* reply = LRPC2Exchange(s, req, 1, &err);
        check(err);
        char* text = LRPC2MsgDump(reply);
        std::free(text);
        LRPC2MsgFree(reply);
        LRPC2MsgFree(req);
        LRPC2SessionFree(s);
    }
    server.join();
    return 0;
}
