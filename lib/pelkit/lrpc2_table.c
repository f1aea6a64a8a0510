/* The module's LRPC2 message table: every message id the module knows,
 * sorted by id so that lookups can bisect. */
#include "lib/pelkit/lrpc2_table.h"

#include <stddef.h>

/* Rows must stay in strictly ascending id order, because LRPC2FindMessageType halves the range on
   each comparison and would miss a row that is out of place. The last column holds the LRPC2_ROW_
   bits from the header: 1 is sensitive only, 3 is sensitive and privileged, 0 is neither. */
static const LRPC2MessageType kRows[] = {
    {0, "DISCONNECT", 0u},
    {1, "_ProcessAuthChallenge", 0u},
    {2, "_ProcessAuthResponse", 0u},
    {3, "_ProcessAuthChallenge2", 0u},
    {10, "ZQPing", 0u},
    {20, "ZQStop", 3u},
    {21, "ZQStop2", 3u},
    {30, "ZQSessionStart", 3u},
    {31, "ZQSessionStart2", 3u},
    {33, "ZQSessionStart4", 3u},
    {34, "ZQSessionStart5", 3u},
    {35, "ZQSessionStart6", 3u},
    {36, "ZQSessionStart7", 3u},
    {37, "ZQSessionStart8", 3u},
    {38, "ZQSessionStart9", 3u},
    {39, "ZQSessionStart10", 3u},
    {40, "ZQSessionResume", 0u},
    {41, "ZQSessionResume2", 0u},
    {42, "ZQSessionResume3", 0u},
    {43, "ZQSessionResume4", 0u},
    {44, "ZQSessionResume5", 0u},
    {50, "ZQSessionData", 0u},
    {51, "ZQSessionData2", 0u},
    {52, "ZQSessionData3", 0u},
    {60, "ZQSessionWSizeChange", 0u},
    {61, "ZQSessionWSizeChange2", 0u},
    {62, "ZQSessionWSizeChange3", 0u},
    {65, "ZQSessionPGID", 0u},
    {70, "ZQSessionEnd", 3u},
    {71, "ZQSessionPause", 3u},
    {72, "ZQSessionContinue", 3u},
    {73, "ZQSessionKill", 3u},
    {74, "ZQSessionEnd2", 3u},
    {80, "ZQQueryIsDaemonOnline", 0u},
    {90, "ZQQueryCollectorStatus", 0u},
    {91, "ZQQueryCollectorStatus2", 0u},
    {92, "ZQQueryConnectionStatistics", 3u},
    {93, "ZQQueryPloverdParameters", 0u},
    {94, "ZQQueryPloverdParameter", 0u},
    {100, "ZQQueryDBSize", 0u},
    {107, "ControlLog2", 0u},
    {110, "ZQQueryDespoolRate", 0u},
    {120, "ZQReloadProps", 3u},
    {121, "ZQRebindCollector", 3u},
    {130, "ZQFlushCache", 3u},
    {140, "ZQQueryATDBSize", 0u},
    {150, "ZQQueryDespoolATRate", 0u},
    {151, "ZQQuerySpoolInfo", 3u},
    {160, "ZQQueryIsATChannelOnline", 0u},
    {170, "ZQFlushInstallationInfoCache", 3u},
    {180, "ZQResumeSpool", 3u},
    {190, "ZQQueryPloverdActionCount", 0u},
    {201, "ZQSessionStart11", 3u},
    {202, "ZQSessionStart12", 3u},
    {203, "ZQSessionStart13", 3u},
    {204, "ZQSessionStart14", 3u},
    {205, "ZQSessionStart15", 3u},
    {206, "ZQSessionStart16", 3u},
    {500, "NSSGetPasswdDataByName", 1u},
    {501, "NSSGetPasswdDataByUID", 1u},
    {600, "ZQQueryIsHooked", 0u},
    {601, "ZQQueryIsLibauditEnabled", 0u},
    {602, "ZQEnableLibaudit", 3u},
    {603, "ZQReloadMonitoring", 3u},
    {610, "ZQQueryRunlevel", 0u},
    {700, "ZQGetAuditLevel", 0u},
    {800, "ZQQueryIsUserAlwaysPermittedLogin", 0u},
    {1210, "AuditTrailSessionData", 0u},
    {1211, "AuditTrailPing", 0u},
    {1212, "AuditTrailSessionData2", 0u},
    {1400, "WatchDogPing", 0u},
    {1500, "NSSGetPasswdDataByName2", 1u},
    {1501, "NSSGetPasswdDataByUID2", 1u},
    {1600, "ZQCacheMornetSecret", 0u},
    {1700, "ZQQueryIsSessionAudited", 0u},
    {1800, "ZQQueryIsRavletPreferred", 0u},
    {1900, "ZQQueryMornetInstallation", 0u},
    {2000, "ZQQueryOriginalShell", 0u},
    {2100, "ZQQuerySslConnection", 0u},
};

/* The count is taken from the array itself, so adding or removing a row needs no second edit. */
static const LRPC2MessageTableDesc kTable = {
    (int)(sizeof(kRows) / sizeof(kRows[0])),
    kRows,
};

/* The table is static and constant: callers share one copy, may keep the pointer for the life of
   the process and must not free it. */
const LRPC2MessageTableDesc *LRPC2MessageTable(void)
{
    return &kTable;
}

/* Returns a pointer into the caller's table, or NULL for an unknown id or a missing table. */
const LRPC2MessageType *LRPC2FindMessageType(const LRPC2MessageTableDesc *table, int id)
{
    if (table == NULL || table->rows == NULL)
        return NULL;
    int lo = 0;
    /* An empty table gives hi = -1, so the loop is skipped and the result is NULL. */
    int hi = table->count - 1;
    while (lo <= hi) {
        /* Both bounds are inclusive. Looking up 500 in the 79 rows starts at mid 39, which holds
           100, so lo becomes 40; mid 59 then holds 501, so hi becomes 58, and the range closes in
           on row 58. */
        int mid = lo + (hi - lo) / 2;
        int rowId = table->rows[mid].id;
        if (rowId == id)
            return &table->rows[mid];
        if (rowId < id)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return NULL;
}

const char *LRPC2MessageName(const LRPC2MessageTableDesc *table, int id)
{
    const LRPC2MessageType *row = LRPC2FindMessageType(table, id);
    /* The name belongs to the table; an unknown id gives NULL, so check before printing it. */
    return row ? row->name : NULL;
}

int LRPC2MessageIsPrivileged(const LRPC2MessageTableDesc *table, int id)
{
    const LRPC2MessageType *row = LRPC2FindMessageType(table, id);
    /* The privileged value covers two bits and both must be set, hence the comparison with the
       whole mask. Flags 1 (id 500) give 1 & 3 = 1, not privileged; flags 3 (id 20) pass. */
    return row != NULL && (row->flags & LRPC2_ROW_PRIVILEGED) == LRPC2_ROW_PRIVILEGED;
}

int LRPC2MessageIsSensitive(const LRPC2MessageTableDesc *table, int id)
{
    const LRPC2MessageType *row = LRPC2FindMessageType(table, id);
    /* A single bit is enough here, so privileged rows, whose flags include bit 1, count as
       sensitive too. */
    return row != NULL && (row->flags & LRPC2_ROW_SENSITIVE) != 0;
}

int LRPC2MessageIsOneWay(const LRPC2MessageTableDesc *table, int id)
{
    const LRPC2MessageType *row = LRPC2FindMessageType(table, id);
    /* Bit 4 is independent of the other two: flags 3 give 3 & 4 = 0, so a reply is expected. */
    return row != NULL && (row->flags & LRPC2_ROW_ONE_WAY) != 0;
}
