/*
 * A configuration agent's typical run with libqelvo:
 *
 *   agent [DATABASE [SCRATCH]]
 *
 * loads the local database (default: the sample next to this source), reads
 * and changes values by names, keeps a small runtime list addressed by
 * oid/paramId, merges that list into the loaded one, prints it, stores the
 * result to SCRATCH (default: a fresh file under /tmp, removed afterwards),
 * loads it back and compares. Exits 1 as soon as a step fails.
 */
/* mkstemp: X/Open 7 (POSIX.1-2008 with XSI); some C libraries declare it
 * only so. */
#define _XOPEN_SOURCE 700

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "qelvo.h"

#ifndef AGENT_DEFAULT_DB
#define AGENT_DEFAULT_DB "tr181-device.db"
#endif

/* The management object this agent owns, and the runtime objects it reports. */
#define MGMT    "Device.ManagementServer."
#define RADIO1  "Device.WiFi.Radio.1."
#define RADIO2  "Device.WiFi.Radio.2."
#define DEVINFO "Device.DeviceInfo."

enum { RADIO_SID = 1, RADIO_OID = 40, CHANNEL_ID = 3, ENABLE_ID = 1, DEVINFO_OID = 2, SWVERSION_ID = 11 };

static int failed(const char *step) {
    fprintf(stderr, "agent: %s failed\n", step);
    return 0;
}

static ObjNode *newRoot(void) {
    ObjNode *root = qelvo_calloc(1, sizeof *root, __FILE__, __LINE__);
    if (root != NULL) qelvo_initList(&root->link);
    return root;
}

static void releaseRoot(ObjNode *root) {
    if (root != NULL) qelvo_delObj(root, QELVO_OBJ_KIND, QELVO_DEL_WITH_ROOT);
}

static size_t countObjects(const ObjNode *root) {
    size_t count = 0;
    const ListLink *at;
    for (at = root->link.next; at != &root->link; at = at->next) ++count;
    return count;
}

/* Sets a value by object and parameter name; the object is created first if
 * the database lacks it, since the agent owns it. */
static int setByName(ObjNode *root, const char *obj, const char *param, const char *value) {
    if (qelvo_editNode(root, obj, param, value, 0, 0) == 0) return 1;
    if (qelvo_addObjList(root, obj, 0, 0, 0, 0) == NULL) return 0;
    return qelvo_editNode(root, obj, param, value, 0, 0) == 0;
}

static int expectValue(ObjNode *root, const char *obj, const char *param, const char *want) {
    char value[128];
    if (qelvo_getValueNameBased(root, obj, 0, param, value) != 0) return 0;
    printf("  %s%s = \"%s\"\n", obj, param, value);
    return strcmp(value, want) == 0;
}

/* Changes the agent makes by names in the loaded database. */
static int configure(ObjNode *db) {
    char interval[128];
    if (!setByName(db, MGMT, "PeriodicInformEnable", "true")) return failed("enabling periodic inform");
    if (!setByName(db, MGMT, "PeriodicInformInterval", "300")) return failed("setting the inform interval");
    if (!setByName(db, MGMT, "URL", "http://acs.example.net/cwmp")) return failed("setting the ACS URL");
    /* The object name piece picks the first object holding the parameter. */
    if (qelvo_setValueNameBased(db, "ManagementServer.", 0, "PeriodicInformInterval", "600") != 0)
        return failed("changing the inform interval");
    if (qelvo_getValueNameBased(db, MGMT, 0, "PeriodicInformInterval", interval) != 0)
        return failed("reading the inform interval");
    printf("by name: %sPeriodicInformInterval = \"%s\"\n", MGMT, interval);
    return strcmp(interval, "600") == 0 || failed("checking the inform interval");
}

/* What the agent learned at run time, addressed by identifiers: two radios of
 * one oid (told apart by occurrence) and the device's software version. */
static int buildReceived(ObjNode *received) {
    ObjNode *radio1 = qelvo_addObjList(received, RADIO1, RADIO_SID, RADIO_OID, 0, 0);
    ObjNode *radio2 = qelvo_addObjList(received, RADIO2, RADIO_SID, RADIO_OID, 0, 0);
    ObjNode *info = qelvo_addObjList(received, DEVINFO, 0, DEVINFO_OID, 0, 0);
    if (radio1 == NULL || radio2 == NULL || info == NULL) return failed("building the runtime list");
    if (qelvo_addParamList(radio1, "Enable", ENABLE_ID, "true", 0) == NULL ||
        qelvo_addParamList(radio1, "Channel", CHANNEL_ID, "6", 0) == NULL ||
        qelvo_addParamList(radio2, "Enable", ENABLE_ID, "false", 0) == NULL ||
        qelvo_addParamList(radio2, "Channel", CHANNEL_ID, "36", 0) == NULL ||
        qelvo_addParamList(info, "SoftwareVersion", SWVERSION_ID, "", 0) == NULL)
        return failed("building the runtime parameters");
    return 1;
}

static int updateById(ObjNode *received) {
    char value[128];
    if (qelvo_setValue(received, RADIO_OID, 1, CHANNEL_ID, "11") != 0) return failed("setting radio 1's channel");
    if (qelvo_setValue(received, RADIO_OID, 2, ENABLE_ID, "true") != 0) return failed("enabling radio 2");
    if (qelvo_setValue(received, DEVINFO_OID, 0, SWVERSION_ID, "2.4.1") != 0)
        return failed("setting the software version");
    if (qelvo_getValue(received, RADIO_OID, 1, CHANNEL_ID, value) != 0 || strcmp(value, "11") != 0)
        return failed("reading radio 1's channel");
    printf("by id: oid %d occurrence 1 paramId %d = \"%s\"\n", RADIO_OID, CHANNEL_ID, value);
    if (qelvo_getValue(received, RADIO_OID, 2, CHANNEL_ID, value) != 0 || strcmp(value, "36") != 0)
        return failed("reading radio 2's channel");
    printf("by id: oid %d occurrence 2 paramId %d = \"%s\"\n", RADIO_OID, CHANNEL_ID, value);
    /* Identifiers are 16 bits wide; a wider one names nothing. */
    if (qelvo_getValue(received, RADIO_OID + 65536, 0, CHANNEL_ID, value) != -1) return failed("refusing a wide oid");
    return 1;
}

static int storeAndReload(ObjNode *db, const char *path) {
    ObjNode *reloaded;
    size_t stored = countObjects(db), loaded;
    int ok;
    if (qelvo_storeLocalDB(db, path) != 0) return failed("storing the database");
    reloaded = newRoot();
    if (reloaded == NULL) return failed("allocating a root");
    ok = qelvo_loadLocalDB(reloaded, path) == 0;
    loaded = countObjects(reloaded);
    printf("stored %lu objects to %s, loaded %lu back\n", (unsigned long)stored, path, (unsigned long)loaded);
    ok = (ok || failed("loading the stored database")) && (loaded == stored || failed("comparing object counts")) &&
         (expectValue(reloaded, MGMT, "PeriodicInformInterval", "600") || failed("reading back the interval")) &&
         (expectValue(reloaded, RADIO1, "Channel", "11") || failed("reading back the channel"));
    releaseRoot(reloaded);
    return ok;
}

static int run(const char *dbPath, const char *scratch) {
    ObjNode *db = newRoot(), *received = newRoot();
    size_t before;
    int ok = 0;
    if (db == NULL || received == NULL) {
        failed("allocating the roots");
        goto done;
    }
    if (qelvo_loadLocalDB(db, dbPath) != 0) {
        failed("loading the database");
        goto done;
    }
    before = countObjects(db);
    printf("loaded %lu objects from %s\n", (unsigned long)before, dbPath);

    if (!configure(db) || !buildReceived(received) || !updateById(received)) goto done;

    /* The runtime list reaches the database: known objects are set by name,
     * unknown ones appended whole. */
    qelvo_mergeObjList(db, received);
    printf("merged %lu runtime objects: %lu objects now\n", (unsigned long)countObjects(received),
           (unsigned long)countObjects(db));
    if (!expectValue(db, RADIO1, "Channel", "11") || !expectValue(db, RADIO2, "Enable", "true") ||
        !expectValue(db, DEVINFO, "SoftwareVersion", "2.4.1")) {
        failed("checking the merge");
        goto done;
    }

    printf("runtime list (dump on standard error):\n");
    fflush(stdout);
    qelvo_printObj(received, QELVO_OBJ_KIND);

    ok = storeAndReload(db, scratch);
done:
    releaseRoot(received);
    releaseRoot(db);
    return ok;
}

int main(int argc, char **argv) {
    const char *dbPath = argc > 1 ? argv[1] : AGENT_DEFAULT_DB;
    char scratch[] = "/tmp/qelvo-agent-XXXXXX";
    const char *storePath = argc > 2 ? argv[2] : scratch;
    int ok;

    /* Errors and critical reports, on the console rather than the system log. */
    unlibqelvoLogLevel = 3;
    unlibqelvoLogType = QELVO_LOG_CONSOLE;

    if (argc <= 2) {
        int fd = mkstemp(scratch);
        if (fd < 0) {
            perror("agent: mkstemp");
            return 1;
        }
        close(fd);
    }
    ok = run(dbPath, storePath);
    if (argc <= 2) unlink(scratch);
    printf("%s\n", ok ? "agent: done" : "agent: FAILED");
    return ok ? 0 : 1;
}
