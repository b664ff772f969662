/* Record layouts as a C compiler of the device sees them: checked against the
 * figures for this pointer width, and against records the library built, so
 * that the C++ library and C callers provably agree on every field. ISO C
 * alone: no feature test macro. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "qelvo.h"

#define WIDTH(on32, on64) (sizeof(void *) == 4 ? (size_t)(on32) : (size_t)(on64))
/* The macros and the table below stay one line a row. */
/* clang-format off */
#define AT(type, field, on32, on64) {#type "." #field, offsetof(type, field), WIDTH(on32, on64)}
#define SIZE(type, on32, on64) {"sizeof " #type, sizeof(type), WIDTH(on32, on64)}
/* clang-format on */

struct layout {
    const char *what;
    size_t got;
    size_t want;
};

static int failures;

static void check(int ok, const char *what) {
    if (!ok) {
        printf("FAIL: %s\n", what);
        ++failures;
    }
}

static int checkLayouts(void) {
    /* clang-format off */
    const struct layout layouts[] = {
        AT(ListLink, next, 0, 0), AT(ListLink, prev, 4, 8), SIZE(ListLink, 8, 16),

        AT(ParamNode, name, 0, 0), AT(ParamNode, value, 256, 256), AT(ParamNode, paramId, 384, 384),
        AT(ParamNode, paramFlag, 388, 388), AT(ParamNode, link, 392, 392), SIZE(ParamNode, 400, 408),

        AT(ObjNode, name, 0, 0), AT(ObjNode, sid, 256, 256), AT(ObjNode, oid, 258, 258),
        AT(ObjNode, objOper, 260, 260), AT(ObjNode, flag, 264, 264), AT(ObjNode, reserved, 268, 272),
        AT(ObjNode, paramList, 660, 664), AT(ObjNode, link, 668, 680), SIZE(ObjNode, 676, 696),

        AT(ParamAttrNode, name, 0, 0), AT(ParamAttrNode, profile, 256, 256),
        AT(ParamAttrNode, webName, 320, 320), AT(ParamAttrNode, validVal, 448, 448),
        AT(ParamAttrNode, value, 1472, 1472), AT(ParamAttrNode, minVal, 1600, 1600),
        AT(ParamAttrNode, maxVal, 1604, 1604), AT(ParamAttrNode, minLen, 1608, 1608),
        AT(ParamAttrNode, maxLen, 1612, 1612), AT(ParamAttrNode, flag, 1616, 1616),
        AT(ParamAttrNode, link, 1620, 1624), SIZE(ParamAttrNode, 1628, 1640),

        AT(ObjAttrNode, name, 0, 0), AT(ObjAttrNode, webName, 256, 256), AT(ObjAttrNode, objFlag, 384, 384),
        AT(ObjAttrNode, reserved, 388, 392), AT(ObjAttrNode, paramList, 2008, 2016),
        AT(ObjAttrNode, link, 2016, 2032), SIZE(ObjAttrNode, 2024, 2048),

        AT(AcsParamNode, name, 0, 0), AT(AcsParamNode, accessList, 256, 256), AT(AcsParamNode, flag, 384, 384),
        AT(AcsParamNode, link, 388, 392), SIZE(AcsParamNode, 396, 408),

        AT(AcsObjNode, name, 0, 0), AT(AcsObjNode, objOper, 256, 256), AT(AcsObjNode, objFlag, 260, 260),
        AT(AcsObjNode, reserved, 264, 264), AT(AcsObjNode, paramList, 652, 656), AT(AcsObjNode, link, 660, 672),
        SIZE(AcsObjNode, 668, 688),

        /* The reserved area and paramList read as the family's parameter record. */
        {"ObjNode reserved..paramList", offsetof(ObjNode, paramList) - offsetof(ObjNode, reserved),
         offsetof(ParamNode, link)},
        {"ObjAttrNode reserved..paramList", offsetof(ObjAttrNode, paramList) - offsetof(ObjAttrNode, reserved),
         offsetof(ParamAttrNode, link)},
        {"AcsObjNode reserved..paramList", offsetof(AcsObjNode, paramList) - offsetof(AcsObjNode, reserved),
         offsetof(AcsParamNode, link)},
        /* A plain byte array of exactly the parameter fields' size (indexing
         * it does not compile for anything else). */
        {"ObjNode reserved bytes", sizeof ((ObjNode *)0)->reserved / sizeof ((ObjNode *)0)->reserved[0], 392},
        {"ObjAttrNode reserved bytes",
         sizeof ((ObjAttrNode *)0)->reserved / sizeof ((ObjAttrNode *)0)->reserved[0], 1620},
        {"AcsObjNode reserved bytes",
         sizeof ((AcsObjNode *)0)->reserved / sizeof ((AcsObjNode *)0)->reserved[0], 388},
        {"ObjNode reserved alignment", offsetof(ObjNode, reserved) % sizeof(void *), 0},
        {"ObjAttrNode reserved alignment", offsetof(ObjAttrNode, reserved) % sizeof(void *), 0},
        {"AcsObjNode reserved alignment", offsetof(AcsObjNode, reserved) % sizeof(void *), 0},

        {"sizeof unlibqelvoLogLevel", sizeof unlibqelvoLogLevel, 2},
        {"sizeof unlibqelvoLogType", sizeof unlibqelvoLogType, 2},
    };
    /* clang-format on */
    const size_t count = sizeof layouts / sizeof layouts[0];
    size_t i;
    for (i = 0; i < count; ++i) {
        if (layouts[i].got != layouts[i].want) {
            printf("FAIL: %s is %lu, expected %lu\n", layouts[i].what, (unsigned long)layouts[i].got,
                   (unsigned long)layouts[i].want);
            ++failures;
        }
    }
    return (int)count;
}

/* A root for a family: zero-filled, its link pointing at itself. */
static void *newRoot(size_t size, size_t linkOffset) {
    char *root = qelvo_calloc(1, (uint32_t)size, "abi", __LINE__);
    qelvo_initList((ListLink *)(void *)(root + linkOffset));
    return root;
}

/* Fields the library wrote, read back through this compiler's offsets. The
 * values fill every byte of their fields, so a field moved or resized by
 * even one byte, or stored in the wrong byte order, reads differently. */
static void checkObjectRecords(void) {
    ObjNode *root = newRoot(sizeof(ObjNode), offsetof(ObjNode, link));
    ObjNode *obj = qelvo_addObjList(root, "Device.LAN.", 0x1234, 0xBEEF, -0x789ABCDE, 0xA5C3E1F0u);
    ParamNode *param = obj ? qelvo_addParamList(obj, "Enable", 0xCAFE, "true", 0x8001FF02u) : NULL;
    check(param != NULL, "object list append");
    if (param != NULL) {
        check(root->link.next == &obj->link && obj->link.prev == &root->link, "object linked after the root");
        check(strcmp(obj->name, "Device.LAN.") == 0, "ObjNode.name");
        check(obj->sid == 0x1234 && obj->oid == 0xBEEF, "ObjNode.sid and oid");
        check(obj->objOper == -0x789ABCDE && obj->flag == 0xA5C3E1F0u, "ObjNode.objOper and flag");
        check(obj->paramList.next == &param->link && param->link.prev == &obj->paramList,
              "parameter linked after the object's paramList");
        check(strcmp(param->name, "Enable") == 0 && strcmp(param->value, "true") == 0, "ParamNode.name and value");
        check(param->paramId == 0xCAFE && param->paramFlag == 0x8001FF02u, "ParamNode.paramId and paramFlag");
        /* A walk reaching the head through a parameter's link lands on the
         * reserved area, which therefore must be a whole parameter record. */
        check((char *)&obj->reserved + offsetof(ParamNode, link) == (char *)param->link.prev,
              "paramList is the link of the record at reserved");
    }
    qelvo_delObj(root, QELVO_OBJ_KIND, QELVO_DEL_WITH_ROOT);
}

static void checkAttributeRecords(void) {
    ObjAttrNode *root = newRoot(sizeof(ObjAttrNode), offsetof(ObjAttrNode, link));
    ObjAttrNode *obj = qelvo_addObjAttrList(root, "Device.WiFi.", "wifi", 0x0F1E2D3Cu);
    ParamAttrNode *param = obj ? qelvo_addParamAttrList(obj, "Channel", "basic", "channel", "1-13", "6", -0x12345678,
                                                        0x7EDCBA98, -0x01020304, 0x40302010, 0xF0E1D2C3u)
                               : NULL;
    check(param != NULL, "attribute list append");
    if (param != NULL) {
        check(strcmp(obj->name, "Device.WiFi.") == 0 && strcmp(obj->webName, "wifi") == 0,
              "ObjAttrNode.name and webName");
        check(obj->objFlag == 0x0F1E2D3Cu, "ObjAttrNode.objFlag");
        check(obj->paramList.next == &param->link && param->link.prev == &obj->paramList,
              "attribute parameter linked after the object's paramList");
        check(strcmp(param->profile, "basic") == 0 && strcmp(param->webName, "channel") == 0 &&
                  strcmp(param->validVal, "1-13") == 0 && strcmp(param->value, "6") == 0,
              "ParamAttrNode texts");
        check(param->minVal == -0x12345678 && param->maxVal == 0x7EDCBA98, "ParamAttrNode value limits");
        check(param->minLen == -0x01020304 && param->maxLen == 0x40302010, "ParamAttrNode length limits");
        check(param->flag == 0xF0E1D2C3u, "ParamAttrNode.flag");
        check((char *)&obj->reserved + offsetof(ParamAttrNode, link) == (char *)param->link.prev,
              "attribute paramList is the link of the record at reserved");
    }
    qelvo_delObj(root, QELVO_ATTR_KIND, QELVO_DEL_WITH_ROOT);
}

static void checkAcsRecords(void) {
    AcsObjNode *root = newRoot(sizeof(AcsObjNode), offsetof(AcsObjNode, link));
    AcsObjNode *obj = qelvo_addAcsObjList(root, "Device.ManagementServer.", -0x3C2D1E0F, 0x96A5B4C3u);
    AcsParamNode *param = obj ? qelvo_addAcsParamList(obj, "URL", "Subscriber", 0x00012000u) : NULL;
    check(param != NULL, "ACS list append");
    if (param != NULL) {
        check(strcmp(obj->name, "Device.ManagementServer.") == 0, "AcsObjNode.name");
        check(obj->objOper == -0x3C2D1E0F && obj->objFlag == 0x96A5B4C3u, "AcsObjNode.objOper and objFlag");
        check(obj->paramList.next == &param->link && param->link.prev == &obj->paramList,
              "ACS parameter linked after the object's paramList");
        check(strcmp(param->name, "URL") == 0 && strcmp(param->accessList, "Subscriber") == 0,
              "AcsParamNode.name and accessList");
        check(param->flag == 0x00012000u, "AcsParamNode.flag");
        check((char *)&obj->reserved + offsetof(AcsParamNode, link) == (char *)param->link.prev,
              "ACS paramList is the link of the record at reserved");
    }
    qelvo_delObj(root, QELVO_ACS_KIND, QELVO_DEL_WITH_ROOT);
}

int main(void) {
    const uint16_t probe = 0x0102;
    const int layouts = checkLayouts();
    /* The library's own initial values, read through the exported 16-bit
     * objects: a width mismatch would read the other half (0 on big-endian). */
    check(unlibqelvoLogLevel == 5 && unlibqelvoLogType == 1, "initial logging settings");
    checkObjectRecords();
    checkAttributeRecords();
    checkAcsRecords();
    printf("abi: %u-bit %s-endian target, %d layouts checked, %d failure(s)\n", (unsigned)(8 * sizeof(void *)),
           *(const unsigned char *)&probe == 0x01 ? "big" : "little", layouts, failures);
    return failures == 0 ? 0 : 1;
}
