/* Process authentication on the server: the peer's socket credentials, or
 * for version 2 over descriptors without credentials the temporary-file
 * challenge (the peer proves its uid and gid by reading two files that
 * only that uid and that gid can read). */
#include "lib/pelkit/lrpc2_session_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/pelkit/lrpc2_random.h"
#include "lib/pelkit/pkw_wait.h"

enum { CHALLENGE_SIZE = 1024, PATH_SIZE = 256 };

int lrpc2AuthPeerCred(LRPC2ServerSession *ss)
{
    uid_t uid;
    gid_t gid;
    if (pkwGetPeerCred(ss->readFd, &uid, &gid) != 0) {
        LRPC2ServerResetPeerIdentity(ss);
        return LRPC2_ERR_AUTH;
    }
    ss->authenticated = 1;
    ss->peerUid = (int)uid;
    ss->peerGid = (int)gid;
    return 0;
}

typedef struct ChallengeFile {
    char path[PATH_SIZE];
    int created;
    unsigned char content[CHALLENGE_SIZE];
} ChallengeFile;

static int writeAll(int fd, const unsigned char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return errno == ENOSPC || errno == EDQUOT ? LRPC2_ERR_NO_SPACE : LRPC2_ERR_FILE_OP;
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

/* Creates one challenge file with its owner, group and mode, filled with
 * random bytes. */
static int makeFile(const char *dir, ChallengeFile *f, uid_t owner, gid_t group, mode_t mode)
{
    if (snprintf(f->path, sizeof(f->path), "%s/ploverd.XXXXXX", dir) >= (int)sizeof(f->path))
        return LRPC2_ERR_OPEN_FILE;
    int fd = mkostemp(f->path, O_CLOEXEC);
    if (fd < 0) {
        f->path[0] = '\0';
        return errno == ENOSPC || errno == EDQUOT ? LRPC2_ERR_NO_SPACE : LRPC2_ERR_OPEN_FILE;
    }
    f->created = 1;
    int rc = 0;
    if (fchown(fd, owner, group) != 0 || fchmod(fd, mode) != 0)
        rc = LRPC2_ERR_FILE_OP;
    if (rc == 0 && LRPC2RandomBytes(f->content, sizeof(f->content)) != 0)
        rc = LRPC2_ERR_FILE_OP;
    if (rc == 0)
        rc = writeAll(fd, f->content, sizeof(f->content));
    if (close(fd) != 0 && rc == 0)
        rc = errno == ENOSPC || errno == EDQUOT ? LRPC2_ERR_NO_SPACE : LRPC2_ERR_FILE_OP;
    return rc;
}

static int fileMatches(const ChallengeFile *f, uid_t owner, gid_t group, mode_t mode, const void *blob,
                       size_t blobLength)
{
    struct stat st;
    if (lstat(f->path, &st) != 0)
        return 0;
    if (!S_ISREG(st.st_mode) || (st.st_mode & 07777) != mode || st.st_nlink != 1 || st.st_uid != owner ||
        st.st_gid != group || st.st_size != CHALLENGE_SIZE)
        return 0;
    if (blob == NULL || blobLength != CHALLENGE_SIZE)
        return 0;
    /* Compare without an early exit. */
    const unsigned char *b = blob;
    unsigned char diff = 0;
    for (size_t i = 0; i < CHALLENGE_SIZE; i++)
        diff |= (unsigned char)(b[i] ^ f->content[i]);
    return diff == 0;
}

static int sendMessage(LRPC2ServerSession *ss, LRPC2Msg *msg)
{
    int rc = LRPC2MsgFinalize(msg);
    if (rc != 0)
        return LRPC2_ERR_NO_MEMORY;
    return lrpc2ServerSend(ss, ss->writeFd, msg, ss->ioTimeout);
}

static int runChallenge(LRPC2ServerSession *ss, ChallengeFile files[2], uid_t *claimedUid, gid_t *claimedGid)
{
    int msgError, rc;
    LRPC2Msg *msg = LRPC2MsgNew(1, ss->table, LRPC2_V5_HEADER_SIZE, &msgError);
    if (msg == NULL)
        return LRPC2_ERR_NO_MEMORY;
    rc = sendMessage(ss, msg);
    LRPC2MsgFree(msg);
    if (rc != 0)
        return rc;

    msg = lrpc2ServerReadMessage(ss, &rc);
    if (msg == NULL)
        return rc;
    int id = -1;
    unsigned uid = 0, gid = 0;
    LRPC2MsgGetId(msg, &id);
    if (id != 1 || LRPC2MsgGetUInt(msg, &uid) != 0 || LRPC2MsgGetUInt(msg, &gid) != 0) {
        LRPC2MsgFree(msg);
        return LRPC2_ERR_AUTH;
    }
    LRPC2MsgFree(msg);
    *claimedUid = uid;
    *claimedGid = gid;

    char dir[PATH_SIZE];
    if (pkwGetTempDir(0, dir, sizeof(dir)) != 0)
        return LRPC2_ERR_OPEN_FILE;
    rc = makeFile(dir, &files[0], uid, 0, 0400);
    if (rc == 0)
        rc = makeFile(dir, &files[1], 0, gid, 0440);
    if (rc != 0)
        return rc;

    msg = LRPC2MsgNew(2, ss->table, LRPC2_V5_HEADER_SIZE, &msgError);
    if (msg == NULL)
        return LRPC2_ERR_NO_MEMORY;
    if (LRPC2MsgAddString(msg, files[0].path) != 0 || LRPC2MsgAddString(msg, files[1].path) != 0)
        rc = LRPC2_ERR_NO_MEMORY;
    else
        rc = sendMessage(ss, msg);
    LRPC2MsgFree(msg);
    if (rc != 0)
        return rc;

    msg = lrpc2ServerReadMessage(ss, &rc);
    if (msg == NULL)
        return rc;
    void *blob1 = NULL, *blob2 = NULL;
    size_t len1 = 0, len2 = 0;
    LRPC2MsgGetId(msg, &id);
    rc = LRPC2_ERR_AUTH;
    if (id == 2 && LRPC2MsgGetBlob(msg, &blob1, &len1) == 0 && LRPC2MsgGetBlob(msg, &blob2, &len2) == 0 &&
        fileMatches(&files[0], uid, 0, 0400, blob1, len1) && fileMatches(&files[1], 0, gid, 0440, blob2, len2))
        rc = 0;
    LRPC2FreeWiped(blob1, len1, 1);
    LRPC2FreeWiped(blob2, len2, 1);
    LRPC2MsgFree(msg);
    return rc;
}

static int challenge(LRPC2ServerSession *ss)
{
    ChallengeFile *files = calloc(2, sizeof(ChallengeFile));
    if (files == NULL)
        return LRPC2_ERR_NO_MEMORY;
    uid_t uid = (uid_t)-1;
    gid_t gid = (gid_t)-1;
    int rc = runChallenge(ss, files, &uid, &gid);
    for (int i = 0; i < 2; i++)
        if (files[i].created)
            unlink(files[i].path);
    explicit_bzero(files, 2 * sizeof(ChallengeFile));
    free(files);
    if (rc == 0) {
        ss->authenticated = 1;
        ss->peerUid = (int)uid;
        ss->peerGid = (int)gid;
        return 0;
    }
    LRPC2ServerResetPeerIdentity(ss);
    return rc == LRPC2_ERR_NO_SPACE ? LRPC2_ERR_NO_SPACE : LRPC2_ERR_AUTH;
}

int lrpc2AuthPeerCredOrChallenge(LRPC2ServerSession *ss)
{
    uid_t uid;
    gid_t gid;
    if (pkwGetPeerCred(ss->readFd, &uid, &gid) == 0) {
        ss->authenticated = 1;
        ss->peerUid = (int)uid;
        ss->peerGid = (int)gid;
        return 0;
    }
    return challenge(ss);
}
