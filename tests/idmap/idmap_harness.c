/*
 * Drives a cifs-utils ID-mapping plug-in the way cifs-utils does: dlopen,
 * dlsym of the six entry points, one handle, the address of a message
 * pointer at init. Commands come one a line on standard input:
 *   init | exit | str2sid TEXT | sid2str HEX | sids2ids HEX... | ids2sids TYPE:ID...
 * HEX is the 68-byte struct cifs_sid as 136 hex digits. Each command prints
 * "> NAME", then "rc=N", its results as key=value lines, and "errmsg=TEXT"
 * ("(null)" when none).
 */
#define _GNU_SOURCE

#include <ctype.h>
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include <cifsidmap.h>

#define MAX_ENTRIES 64
#define SID_HEX_LENGTH (2 * sizeof(struct cifs_sid))
/* What the harness puts into result fields that a call should not touch. */
#define SENTINEL_ID 3735928559u
#define SENTINEL_TYPE 0xAA
#define SENTINEL_BYTE 0xAA

struct plugin {
    int (*init)(void **, const char **);
    void (*exit)(void *);
    int (*sid_to_str)(void *, const struct cifs_sid *, char **);
    int (*str_to_sid)(void *, const char *, struct cifs_sid *);
    int (*sids_to_ids)(void *, const struct cifs_sid *, const size_t, struct cifs_uxid *);
    int (*ids_to_sids)(void *, const struct cifs_uxid *, const size_t, struct cifs_sid *);
};

static const char *errmsg;
static void *handle;

static void *resolve(void *library, const char *name)
{
    void *symbol = dlsym(library, name);
    if (!symbol) {
        printf("dlsym: %s\n", name);
        exit(2);
    }
    return symbol;
}

static void print_sid(size_t entry, int with_entry, const struct cifs_sid *sid)
{
    const unsigned char *bytes = (const unsigned char *)sid;
    char hex[SID_HEX_LENGTH + 1];
    for (size_t i = 0; i < sizeof *sid; ++i)
        snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
    char text[256] = "(invalid)";
    if (sid->num_subauth <= SID_MAX_SUB_AUTHORITIES) {
        unsigned long long authority = 0;
        for (int i = 0; i < NUM_AUTHS; ++i)
            authority = authority << 8 | sid->authority[i];
        size_t used = (size_t)snprintf(text, sizeof text, "S-%u-%llu", sid->revision, authority);
        for (int i = 0; i < sid->num_subauth && used < sizeof text; ++i) {
            uint32_t sub;
            memcpy(&sub, &sid->sub_auth[i], sizeof sub);
            used += (size_t)snprintf(text + used, sizeof text - used, "-%u", sub);
        }
    }
    if (with_entry)
        printf("entry=%zu sid=%s text=%s\n", entry, hex, text);
    else
        printf("sid=%s text=%s\n", hex, text);
}

static int parse_sid_hex(const char *word, struct cifs_sid *sid)
{
    if (strlen(word) != SID_HEX_LENGTH)
        return -1;
    unsigned char *bytes = (unsigned char *)sid;
    for (size_t i = 0; i < sizeof *sid; ++i) {
        char pair[3] = {word[2 * i], word[2 * i + 1], '\0'};
        if (!isxdigit((unsigned char)pair[0]) || !isxdigit((unsigned char)pair[1]))
            return -1;
        bytes[i] = (unsigned char)strtoul(pair, NULL, 16);
    }
    return 0;
}

static int parse_uxid(const char *word, struct cifs_uxid *uxid)
{
    char *end;
    unsigned long type = strtoul(word, &end, 10);
    if (end == word || *end != ':' || type > 255)
        return -1;
    const char *id_text = end + 1;
    unsigned long long id = strtoull(id_text, &end, 10);
    if (end == id_text || *end != '\0' || id > UINT32_MAX)
        return -1;
    memset(uxid, 0, sizeof *uxid);
    uxid->type = (unsigned char)type;
    uxid->id.uid = (uid_t)id;
    return 0;
}

static void finish(void)
{
    printf("errmsg=%s\n", errmsg ? errmsg : "(null)");
}

static void run_sids_to_ids(const struct plugin *p, char *args)
{
    struct cifs_sid sids[MAX_ENTRIES];
    struct cifs_uxid uxids[MAX_ENTRIES];
    size_t count = 0;
    for (char *word = strtok(args, " "); word; word = strtok(NULL, " ")) {
        if (count == MAX_ENTRIES || parse_sid_hex(word, &sids[count]) != 0) {
            printf("error=bad sid %s\n", word);
            return;
        }
        count++;
    }
    for (size_t i = 0; i < MAX_ENTRIES; ++i) {
        uxids[i].id.uid = SENTINEL_ID;
        uxids[i].type = SENTINEL_TYPE;
    }
    int rc = p->sids_to_ids(handle, sids, count, uxids);
    printf("rc=%d\n", rc);
    for (size_t i = 0; i < count; ++i)
        printf("entry=%zu type=%u id=%u\n", i, uxids[i].type, (unsigned)uxids[i].id.uid);
    finish();
}

static void run_ids_to_sids(const struct plugin *p, char *args)
{
    struct cifs_uxid uxids[MAX_ENTRIES];
    struct cifs_sid sids[MAX_ENTRIES];
    size_t count = 0;
    for (char *word = strtok(args, " "); word; word = strtok(NULL, " ")) {
        if (count == MAX_ENTRIES || parse_uxid(word, &uxids[count]) != 0) {
            printf("error=bad id %s\n", word);
            return;
        }
        count++;
    }
    memset(sids, SENTINEL_BYTE, sizeof sids);
    int rc = p->ids_to_sids(handle, uxids, count, sids);
    printf("rc=%d\n", rc);
    for (size_t i = 0; i < count; ++i)
        print_sid(i, 1, &sids[i]);
    finish();
}

static void run(const struct plugin *p, char *line)
{
    char *args = strchr(line, ' ');
    if (args)
        *args++ = '\0';
    else
        args = line + strlen(line);
    printf("> %s\n", line);
    if (strcmp(line, "init") == 0) {
        errmsg = "(stale)";
        int rc = p->init(&handle, &errmsg);
        printf("rc=%d\n", rc);
        finish();
        return;
    }
    if (strcmp(line, "exit") == 0) {
        p->exit(handle);
        handle = NULL;
        printf("rc=0\n");
        return;
    }
    errmsg = NULL;
    if (strcmp(line, "str2sid") == 0) {
        struct cifs_sid sid;
        memset(&sid, 0, sizeof sid);
        int rc = p->str_to_sid(handle, args, &sid);
        printf("rc=%d\n", rc);
        print_sid(0, 0, &sid);
        finish();
    } else if (strcmp(line, "sid2str") == 0) {
        struct cifs_sid sid;
        if (parse_sid_hex(args, &sid) != 0) {
            printf("error=bad sid %s\n", args);
            return;
        }
        char *name = NULL;
        int rc = p->sid_to_str(handle, &sid, &name);
        printf("rc=%d\n", rc);
        if (rc == 0)
            printf("name=%s\n", name ? name : "(null)");
        free(name);
        finish();
    } else if (strcmp(line, "sids2ids") == 0) {
        run_sids_to_ids(p, args);
    } else if (strcmp(line, "ids2sids") == 0) {
        run_ids_to_sids(p, args);
    } else {
        printf("error=unknown command\n");
    }
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s PLUGIN < commands\n", argv[0]);
        return 2;
    }
    void *library = dlopen(argv[1], RTLD_LAZY);
    if (!library) {
        printf("dlopen: %s\n", dlerror());
        return 2;
    }
    struct plugin p = {
        .init = (int (*)(void **, const char **))resolve(library, "cifs_idmap_init_plugin"),
        .exit = (void (*)(void *))resolve(library, "cifs_idmap_exit_plugin"),
        .sid_to_str = (int (*)(void *, const struct cifs_sid *, char **))resolve(library, "cifs_idmap_sid_to_str"),
        .str_to_sid = (int (*)(void *, const char *, struct cifs_sid *))resolve(library, "cifs_idmap_str_to_sid"),
        .sids_to_ids = (int (*)(void *, const struct cifs_sid *, const size_t, struct cifs_uxid *))resolve(
            library, "cifs_idmap_sids_to_ids"),
        .ids_to_sids = (int (*)(void *, const struct cifs_uxid *, const size_t, struct cifs_sid *))resolve(
            library, "cifs_idmap_ids_to_sids"),
    };
    setvbuf(stdout, NULL, _IOLBF, 0);
    char *line = NULL;
    size_t capacity = 0;
    ssize_t length;
    while ((length = getline(&line, &capacity, stdin)) >= 0) {
        while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
            line[--length] = '\0';
        if (length > 0)
            run(&p, line);
    }
    free(line);
    return 0;
}
