/* Self-test of the framework in the 32-bit build: buffer growth, message
 * layout, DES, signatures, protected blobs, the matcher, and one session
 * between a forked server and a client. Plain C, no test framework. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "lib/pelkit/lrpc2_blob.h"
#include "lib/pelkit/lrpc2_des.h"
#include "lib/pelkit/lrpc2_msg.h"
#include "lib/pelkit/lrpc2_session.h"
#include "lib/pelkit/lrpc2_sign.h"
#include "lib/pelkit/pkw_buffer.h"

static int passed, failed;

#define CHECK(cond)                                                                                                    \
    do {                                                                                                               \
        if (cond) {                                                                                                    \
            passed++;                                                                                                  \
        } else {                                                                                                       \
            failed++;                                                                                                  \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                                  \
        }                                                                                                              \
    } while (0)

static void hex(const unsigned char *p, size_t n, char *out)
{
    static const char d[] = "0123456789abcdef";
    for (size_t i = 0; i < n; i++) {
        out[2 * i] = d[p[i] >> 4];
        out[2 * i + 1] = d[p[i] & 15];
    }
    out[2 * n] = '\0';
}

static void unhex(const char *text, unsigned char *out, size_t *n)
{
    *n = 0;
    for (const char *p = text; p[0] && p[1];) {
        if (*p == ' ') {
            p++;
            continue;
        }
        unsigned v;
        sscanf(p, "%2x", &v);
        out[(*n)++] = (unsigned char)v;
        p += 2;
    }
}

static void testBuffer(void)
{
    PkwBuffer b;
    pkwBufferInit(&b, 0);
    CHECK(pkwBufferAppend(&b, 10, "0123456789") != NULL);
    CHECK(pkwBufferFree(&b) == 502);
    pkwBufferRelease(&b, 1);

    static unsigned char expect[1200];
    for (size_t i = 0; i < sizeof(expect); i++)
        expect[i] = (unsigned char)(i * 13);
    pkwBufferInit(&b, 512);
    CHECK(pkwBufferAppend(&b, 600, expect) != NULL);
    CHECK(pkwBufferAppend(&b, 500, expect + 600) != NULL);
    CHECK(pkwBufferAppend(&b, 100, expect + 1100) != NULL);
    CHECK(pkwBufferLength(&b) == 1200 && memcmp(pkwBufferData(&b), expect, 1200) == 0);
    CHECK(b.capacity == (uint32_t)(b.end - b.start));
    pkwBufferRelease(&b, 0);
}

static void testMessage(void)
{
    int err = -1;
    LRPC2Msg *m = LRPC2MsgNew(1500, LRPC2MessageTable(), 48, &err);
    CHECK(m != NULL && err == 0);
    LRPC2MsgAddString(m, "alice");
    LRPC2MsgAddBool(m, 0);
    CHECK(LRPC2MsgFinalize(m) == 0);
    unsigned char *data = NULL;
    size_t length = 0;
    char text[128];
    CHECK(LRPC2MsgGetBytes(m, &data, &length) == 0 && length == 63);
    hex(data + 48, 15, text);
    CHECK(strcmp(text, "dc050405000000616c696365010000") == 0);
    char *dump = LRPC2MsgDump(m);
    CHECK(dump != NULL && strcmp(dump, "NSSGetPasswdDataByName2[\"alice\",False]") == 0);
    free(dump);
    char *name = NULL;
    CHECK(LRPC2MsgGetString(m, &name) == 0 && strcmp(name, "alice") == 0);
    free(name);
    unsigned u;
    CHECK(LRPC2MsgGetUInt(m, &u) == 202);
    LRPC2MsgFree(m);
    CHECK(LRPC2MsgMatch("aaa", "(a?)*") == 3);
    CHECK(LRPC2MsgMatch("a", "a??") == -2);
}

static void testProtection(void)
{
    unsigned char key[8], iv[8], out[24];
    size_t n;
    unhex("0123456789abcdef", key, &n);
    unhex("1234567890abcdef", iv, &n);
    char text[64];
    CHECK(LRPC2DesCbcEncrypt((const unsigned char *)"Now is the time for all ", out, 24, key, iv) == 0);
    hex(out, 24, text);
    CHECK(strcmp(text, "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6") == 0);
    CHECK(XXH64("", 0, 0) == 0xef46db3751d8e999ull);

    unsigned char frame[63];
    unhex("1280cdab 3000 05000000 92100000 00000000 07000000 00f15365 00000000 0100 71ff3cad 182d7a00 00000000 "
          "0f000000 dc05 04 05000000 616c696365 01 00 00",
          frame, &n);
    CHECK(n == 63);
    LRPC2HeaderImage h;
    memset(&h, 0, sizeof(h));
    LRPC2ReadHeaderV5(frame, &h);
    h.frame = frame;
    CHECK(LRPC2VerifyHeader(&h) == 0);
    frame[50] ^= 1;
    CHECK(LRPC2VerifyHeader(&h) == 425);

    LRPC2Msg *m = LRPC2MsgNew(10, LRPC2MessageTable(), 0, NULL);
    CHECK(LRPC2MsgAddProtectedBlob(m, "x", 1, NULL) == 0);
    CHECK(LRPC2MsgFinalize(m) == 0);
    void *plain = NULL;
    size_t plainLength = 0;
    CHECK(LRPC2MsgGetProtectedBlob(m, &plain, &plainLength, NULL) == 0 && plainLength == 1 &&
          memcmp(plain, "x", 1) == 0);
    free(plain);
    LRPC2MsgFree(m);
}

static void serveOnce(int listener)
{
    int fd = accept(listener, NULL, NULL);
    int err = 0;
    LRPC2ServerSession *ss = LRPC2Accept(fd, fd, 5, LRPC2MessageTable(), 1, &err, NULL);
    LRPC2Msg *req = LRPC2ServerReceive(fd, ss, 5, &err, 0);
    char *dump = LRPC2MsgDump(req);
    LRPC2Msg *reply = LRPC2MsgNew(10, LRPC2MessageTable(), 48, NULL);
    LRPC2MsgAddString(reply, dump);
    LRPC2MsgFinalize(reply);
    LRPC2ServerReply(fd, ss, reply, 5);
    free(dump);
    LRPC2MsgFree(reply);
    LRPC2MsgFree(req);
    LRPC2ServerSessionFree(ss);
    close(fd);
}

static void testSession(void)
{
    char dir[] = "/tmp/lrpc2self.XXXXXX";
    if (mkdtemp(dir) == NULL) {
        CHECK(0);
        return;
    }
    char path[128];
    snprintf(path, sizeof(path), "%s/s", dir);
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, path);
    CHECK(bind(listener, (struct sockaddr *)&addr, sizeof(addr)) == 0 && listen(listener, 1) == 0);
    pid_t child = fork();
    if (child == 0) {
        serveOnce(listener);
        _exit(0);
    }
    int err = -1;
    LRPC2Session *s = LRPC2ConnectSimple(path, LRPC2MessageTable(), 5, 5, 5, 2, &err);
    CHECK(s != NULL && err == 0 && LRPC2SessionSigningOn(s));
    LRPC2Msg *req = LRPC2MsgNew(10, LRPC2MessageTable(), 48, NULL);
    LRPC2MsgAddInt(req, -7);
    LRPC2MsgFinalize(req);
    LRPC2Msg *reply = LRPC2Exchange(s, req, 5, &err);
    CHECK(reply != NULL && err == 0);
    char *text = NULL;
    CHECK(LRPC2MsgGetString(reply, &text) == 0 && text != NULL && strcmp(text, "ZQPing[-7]") == 0);
    free(text);
    LRPC2MsgFree(reply);
    LRPC2MsgFree(req);
    LRPC2SessionFree(s);
    int status = 0;
    waitpid(child, &status, 0);
    CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(listener);
    unlink(path);
    rmdir(dir);
}

int main(void)
{
    CHECK(sizeof(void *) == 4);
    testBuffer();
    testMessage();
    testProtection();
    testSession();
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
