/* A short run of the agent in plain C against the shared library: settings,
 * a root of its own, appends, a lookup, an edit, and the release. Exits
 * non-zero on the first mismatch. */
/* dup, dup2, fileno: POSIX.1-2008. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "qelvo.h"

#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            return 1;                                                                \
        }                                                                            \
    } while (0)

#define WIFI_OID   12
#define CHANNEL_ID 3

/* Runs an over-long object append with the console sink on, standard output
 * going to a temporary file, and gives back what the library wrote there. */
static int consoleReport(ObjNode *root, char *out, size_t size) {
    char name[300];
    FILE *capture = tmpfile();
    int saved, refused;
    size_t got;

    if (capture == NULL) return -1;
    memset(name, 'n', sizeof name - 1);
    name[sizeof name - 1] = '\0';

    fflush(stdout);
    saved = dup(STDOUT_FILENO);
    if (saved < 0 || dup2(fileno(capture), STDOUT_FILENO) < 0) return -1;
    refused = qelvo_addObjList(root, name, 0, 0, 0, 0) == NULL;
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    if (!refused) return -1;

    rewind(capture);
    got = fread(out, 1, size - 1, capture);
    out[got] = '\0';
    fclose(capture);
    return 0;
}

int main(void) {
    ObjNode *root, *wifi, *ip;
    ParamNode *channel;
    char value[QELVO_VALUE_SIZE];
    char console[1024];

    /* The settings as the library starts, seen from the program. */
    CHECK(unlibqelvoLogLevel == 5);
    CHECK(unlibqelvoLogType == QELVO_LOG_SYSLOG);

    root = qelvo_calloc(1, sizeof *root, __FILE__, __LINE__);
    CHECK(root != NULL);
    qelvo_initList(&root->link);
    CHECK(qelvo_isEmptyObj(root) == 0);

    wifi = qelvo_addObjList(root, "Device.WiFi.Radio.1.", 1, WIFI_OID, 0, 0x10u);
    ip = qelvo_addObjList(root, "Device.IP.Interface.1.", 1, 20, 0, 0);
    CHECK(wifi != NULL && ip != NULL);
    CHECK(qelvo_isEmptyObj(root) == -1);
    CHECK(root->link.next == &wifi->link && wifi->link.next == &ip->link && ip->link.next == &root->link);

    channel = qelvo_addParamList(wifi, "Channel", CHANNEL_ID, "6", 0);
    CHECK(channel != NULL);
    CHECK(qelvo_addParamList(wifi, "Enable", 1, "true", 0) != NULL);
    CHECK(qelvo_addParamList(ip, "IPAddress", 1, "192.168.1.1", 0) != NULL);
    CHECK(wifi->paramList.next == &channel->link);

    /* Changed settings reach the library: quiet below level 2, and the
     * console sink writes the coloured line. */
    unlibqelvoLogLevel = 1;
    unlibqelvoLogType = QELVO_LOG_CONSOLE;
    CHECK(consoleReport(root, console, sizeof console) == 0);
    CHECK(console[0] == '\0');
    unlibqelvoLogLevel = 5;
    CHECK(consoleReport(root, console, sizeof console) == 0);
    CHECK(strncmp(console, "\033[31m<", 6) == 0);
    CHECK(strstr(console, "> [CRITICAL] libqelvo{qelvo_addObjList, ") != NULL);
    CHECK(strstr(console, "}:Object Name Buffer OverFlow [nnnn") != NULL);
    CHECK(strcmp(console + strlen(console) - 5, "\n\033[0m") == 0);
    unlibqelvoLogType = 0;

    CHECK(qelvo_getValue(root, WIFI_OID, 0, CHANNEL_ID, value) == 0);
    CHECK(strcmp(value, "6") == 0);
    CHECK(qelvo_getObjPtr(root, "IPAddress", "192.168.1.1") == ip);

    CHECK(qelvo_editNode(root, "Device.WiFi.Radio.1.", "Channel", "11", CHANNEL_ID, 0) == 0);
    CHECK(qelvo_getValue(root, WIFI_OID, 0, CHANNEL_ID, value) == 0);
    CHECK(strcmp(value, "11") == 0);
    CHECK(strcmp(channel->value, "11") == 0);

    qelvo_delObj(root, QELVO_OBJ_KIND, QELVO_DEL_WITH_ROOT);
    return 0;
}
