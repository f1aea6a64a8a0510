/* 32-bit LRPC2 client for the sandbox tests: asks the auditing daemon for
 * a ping, two log records and passwd entries, and prints each reply's dump
 * on a line of its own.
 *
 *     lrpc2_client32 SOCKET NAME UID [signing]
 */
#include <stdio.h>
#include <stdlib.h>

#include "lib/pelkit/lrpc2_msg.h"
#include "lib/pelkit/lrpc2_session.h"

static int exchange(LRPC2Session *s, LRPC2Msg *request)
{
    int err = -1;
    if (request == NULL || LRPC2MsgFinalize(request) != 0) {
        fprintf(stderr, "cannot build request\n");
        LRPC2MsgFree(request);
        return 1;
    }
    LRPC2Msg *reply = LRPC2Exchange(s, request, 10, &err);
    LRPC2MsgFree(request);
    if (reply == NULL) {
        printf("error %d %s\n", err, LRPC2SessionErrorName(err) ? LRPC2SessionErrorName(err) : "");
        return 1;
    }
    char *text = LRPC2MsgDump(reply);
    printf("%s\n", text ? text : "<no dump>");
    free(text);
    LRPC2MsgFree(reply);
    return 0;
}

static void addRecord(LRPC2Msg *m, unsigned when, const char *file, int line, const char *function, const char *text)
{
    LRPC2MsgAddUInt(m, when);
    LRPC2MsgAddString(m, text ? "client32" : NULL);
    LRPC2MsgAddInt(m, text ? 32 : 0);
    LRPC2MsgAddInt(m, text ? 2 : 0);
    LRPC2MsgAddString(m, file);
    LRPC2MsgAddInt(m, line);
    LRPC2MsgAddString(m, function);
    LRPC2MsgAddString(m, text);
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: lrpc2_client32 SOCKET NAME UID [signing]\n");
        return 2;
    }
    const LRPC2MessageTableDesc *table = LRPC2MessageTable();
    int err = -1;
    LRPC2Session *s = LRPC2ConnectSimple(argv[1], table, 5, 10, 5, LRPC2ParseSigningMode(argc > 4 ? argv[4] : NULL),
                                         &err);
    if (s == NULL) {
        printf("error %d %s\n", err, LRPC2SessionErrorName(err) ? LRPC2SessionErrorName(err) : "");
        return 1;
    }
    int failures = 0;
    failures += exchange(s, LRPC2MsgNew(10, table, 48, NULL));

    LRPC2Msg *log = LRPC2MsgNew(107, table, 48, NULL);
    addRecord(log, 1700000000u, "client32.c", 42, "main", "first record");
    addRecord(log, 1700000001u, NULL, 0, NULL, "second record");
    addRecord(log, 0, NULL, 0, NULL, NULL);
    failures += exchange(s, log);

    LRPC2Msg *byName = LRPC2MsgNew(1500, table, 48, NULL);
    LRPC2MsgAddString(byName, argv[2]);
    LRPC2MsgAddBool(byName, 0);
    failures += exchange(s, byName);

    LRPC2Msg *byUid = LRPC2MsgNew(1501, table, 48, NULL);
    LRPC2MsgAddUInt(byUid, (unsigned)strtoul(argv[3], NULL, 10));
    LRPC2MsgAddBool(byUid, 0);
    failures += exchange(s, byUid);

    LRPC2SessionFree(s);
    return failures == 0 ? 0 : 1;
}
