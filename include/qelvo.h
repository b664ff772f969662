/*
 * libqelvo: configuration lists for an embedded device's configuration agent.
 *
 * Three list families share one shape: a caller-owned root record whose `link`
 * heads a circular list of object records, each object heading a circular list
 * of parameter records through its `paramList`.
 *
 *   object lists     ObjNode / ParamNode          (lookup, editing, merge, file)
 *   attribute lists  ObjAttrNode / ParamAttrNode
 *   ACS lists        AcsObjNode / AcsParamNode
 *
 * A root is a zero-filled record of the family's object type whose `link`
 * points at itself on both sides (qelvo_initList); use qelvo_calloc for it
 * when the library is to release it (qelvo_delObj with QELVO_DEL_WITH_ROOT,
 * qelvo_delParam). Records are owned by their list from the moment they are
 * appended.
 *
 * Failures are reported as one diagnostic line (system log and/or console, see
 * the two globals) and returned as NULL or -1. Pointer arguments are checked
 * for NULL: a NULL root, object or text yields the failure result.
 *
 * The library has no threads and no state besides the two globals; the caller
 * serialises all calls on one list.
 */
#ifndef QELVO_H
#define QELVO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QELVO_EXPORT __attribute__((visibility("default")))
#else
#define QELVO_EXPORT
#endif

/* ---- List link --------------------------------------------------------- */

/* Intrusive circular doubly linked link; an empty list is a head whose two
 * pointers point at the head itself. */
typedef struct ListLink {
    struct ListLink *next;
    struct ListLink *prev;
} ListLink;

/* Makes head an empty list. A zero-filled root of any family (or a ParamNode
 * heading a parameter-only list) takes appends after qelvo_initList(&root->link). */
static inline void qelvo_initList(ListLink *head) { head->next = head->prev = head; }

/* ---- listType selector ------------------------------------------------- */

#define QELVO_OBJ_KIND_MASK 0x147u /* any of these bits: object lists        */
#define QELVO_OBJ_NO_COMMA  0x002u /* object kind; print drops ObjOper's comma */
#define QELVO_OBJ_KIND      0x004u /* object kind, as the merge asks for it   */
#define QELVO_ATTR_KIND     0x008u /* attribute lists (when no object bit)    */
#define QELVO_ACS_KIND      0x010u /* ACS lists (when no object or attr bit)  */

/* ---- Text capacities (bytes, terminator included) ---------------------- */

#define QELVO_NAME_SIZE       256
#define QELVO_VALUE_SIZE      128
#define QELVO_PROFILE_SIZE    64
#define QELVO_WEBNAME_SIZE    128
#define QELVO_VALIDVAL_SIZE   1024
#define QELVO_ACCESSLIST_SIZE 128

/* Size of the fields of each parameter record before its link. Every object
 * record reserves that many bytes, aligned like a ListLink, so that the
 * reserved area followed by `paramList` has the layout of a parameter record. */
#define QELVO_PARAM_FIELDS_SIZE      392
#define QELVO_PARAM_ATTR_FIELDS_SIZE 1620
#define QELVO_ACS_PARAM_FIELDS_SIZE  388

/* The reserved areas stay plain byte arrays of exactly those sizes; the
 * attribute (GCC and clang, any C standard) gives them a ListLink's alignment. */
#define QELVO_LINK_ALIGNED __attribute__((aligned(__alignof__(ListLink))))

/* ---- Object lists ------------------------------------------------------ */

typedef struct ParamNode {
    char name[QELVO_NAME_SIZE];
    char value[QELVO_VALUE_SIZE];
    uint16_t paramId;
    uint32_t paramFlag;
    ListLink link;
} ParamNode;

typedef struct ObjNode {
    char name[QELVO_NAME_SIZE];
    uint16_t sid;
    uint16_t oid;
    int32_t objOper;
    uint32_t flag;
    unsigned char reserved[QELVO_PARAM_FIELDS_SIZE] QELVO_LINK_ALIGNED; /* never touched by the library */
    ListLink paramList;
    ListLink link;
} ObjNode;

/* ---- Attribute lists --------------------------------------------------- */

typedef struct ParamAttrNode {
    char name[QELVO_NAME_SIZE];
    char profile[QELVO_PROFILE_SIZE];
    char webName[QELVO_WEBNAME_SIZE];
    char validVal[QELVO_VALIDVAL_SIZE];
    char value[QELVO_VALUE_SIZE];
    int32_t minVal;
    int32_t maxVal;
    int32_t minLen;
    int32_t maxLen;
    uint32_t flag;
    ListLink link;
} ParamAttrNode;

typedef struct ObjAttrNode {
    char name[QELVO_NAME_SIZE];
    char webName[QELVO_WEBNAME_SIZE];
    uint32_t objFlag;
    unsigned char reserved[QELVO_PARAM_ATTR_FIELDS_SIZE] QELVO_LINK_ALIGNED; /* never touched by the library */
    ListLink paramList;
    ListLink link;
} ObjAttrNode;

/* ---- ACS lists --------------------------------------------------------- */

#define QELVO_NOTIFY_ACTIVE  0x1000u /* AcsParamNode.flag: wins over passive */
#define QELVO_NOTIFY_PASSIVE 0x2000u

typedef struct AcsParamNode {
    char name[QELVO_NAME_SIZE];
    char accessList[QELVO_ACCESSLIST_SIZE];
    uint32_t flag;
    ListLink link;
} AcsParamNode;

typedef struct AcsObjNode {
    char name[QELVO_NAME_SIZE];
    int32_t objOper;
    uint32_t objFlag;
    unsigned char reserved[QELVO_ACS_PARAM_FIELDS_SIZE] QELVO_LINK_ALIGNED; /* never touched by the library */
    ListLink paramList;
    ListLink link;
} AcsObjNode;

/* ---- Settings ---------------------------------------------------------- */

/* Highest severity still reported (2 critical, 3 error); 5 at load. */
QELVO_EXPORT extern uint16_t unlibqelvoLogLevel;
/* Sinks, any of the two bits; QELVO_LOG_SYSLOG at load. */
#define QELVO_LOG_SYSLOG  0x1u /* the system log                       */
#define QELVO_LOG_CONSOLE 0x2u /* a coloured line on standard output   */
QELVO_EXPORT extern uint16_t unlibqelvoLogType;

/* ---- Memory ------------------------------------------------------------ */

/* Zero-filled block of count*size bytes from the C heap, or NULL. */
QELVO_EXPORT void *qelvo_calloc(uint32_t count, uint32_t size, const char *file, int32_t line);
/* Zero-filled block of size bytes from the C heap, or NULL. */
QELVO_EXPORT void *qelvo_malloc(uint32_t size);
/* Resizes block (NULL: fresh block); on NULL the old block stays valid. */
QELVO_EXPORT void *qelvo_realloc(void *block, uint32_t size, const char *file, int32_t line);
/* Releases block to the C heap; NULL is ignored. Always 0. */
QELVO_EXPORT int32_t qelvo_free(void *block, const char *file, int32_t line);
/* Writes "Debug not enabled " and a newline to standard output. */
QELVO_EXPORT void qelvo_memInfo(void);

/* ---- Object lists ------------------------------------------------------ */

/* Appends an object named name (at most 255 characters) to root's list. */
QELVO_EXPORT ObjNode *qelvo_addObjList(ObjNode *root, const char *name, uint16_t sid, uint16_t oid, int32_t objOper,
                                       uint32_t flag);
/* Appends a parameter (name at most 255, value at most 127 characters, NULL
 * value: empty) to obj's paramList. */
QELVO_EXPORT ParamNode *qelvo_addParamList(ObjNode *obj, const char *name, uint16_t paramId, const char *value,
                                           uint32_t paramFlag);
/* As qelvo_addParamList, appending to the parameter-only list headed by root. */
QELVO_EXPORT ParamNode *qelvo_paramListOnly(ParamNode *root, const char *name, uint16_t paramId, const char *value,
                                            uint32_t paramFlag);
/* 0 when root holds no object, -1 when it holds at least one. */
QELVO_EXPORT int32_t qelvo_isEmptyObj(ObjNode *root);

/* ---- Attribute lists (over-long texts are cut, NULL texts left empty) --- */

/* Appends an attribute object to root's list; NULL only when memory ran out. */
QELVO_EXPORT ObjAttrNode *qelvo_addObjAttrList(ObjAttrNode *root, const char *name, const char *webName,
                                               uint32_t objFlag);
/* Appends an attribute parameter to obj; NULL only when memory ran out. */
QELVO_EXPORT ParamAttrNode *qelvo_addParamAttrList(ObjAttrNode *obj, const char *name, const char *profile,
                                                   const char *webName, const char *validVal, const char *value,
                                                   int32_t minVal, int32_t maxVal, int32_t minLen, int32_t maxLen,
                                                   uint32_t flag);

/* ---- ACS lists (texts that do not fit are refused) ---------------------- */

/* Appends an ACS object named name (at most 255 characters) to root's list. */
QELVO_EXPORT AcsObjNode *qelvo_addAcsObjList(AcsObjNode *root, const char *name, int32_t objOper, uint32_t objFlag);
/* Appends an ACS parameter (access list at most 127 characters) to obj. */
QELVO_EXPORT AcsParamNode *qelvo_addAcsParamList(AcsObjNode *obj, const char *name, const char *accessList,
                                                 uint32_t flag);

/* ---- Lookup and update (object lists) ----------------------------------
 * Occurrence 0 searches every candidate object in list order; occurrence n
 * searches only the n-th candidate. Identifier arguments match only when they
 * equal the 16-bit field, so values above 0xFFFF match nothing. Output
 * buffers receive exactly 128 bytes on success and are untouched on failure. */

/* First object holding a parameter named paramName (with that value unless
 * paramValue is NULL), or NULL. */
QELVO_EXPORT ObjNode *qelvo_getObjPtr(ObjNode *root, const char *paramName, const char *paramValue);
/* Copies the value of parameter paramId of the chosen object of that oid. 0 or -1. */
QELVO_EXPORT int32_t qelvo_getValue(ObjNode *root, uint32_t oid, uint32_t occurrence, uint32_t paramId, char *value);
/* As qelvo_getValue; objects whose name contains objName, parameter named paramName. */
QELVO_EXPORT int32_t qelvo_getValueNameBased(ObjNode *root, const char *objName, uint32_t occurrence,
                                             const char *paramName, char *value);
/* Replaces the value of the parameter qelvo_getValue would read. 0 or -1. */
QELVO_EXPORT int32_t qelvo_setValue(ObjNode *root, uint32_t oid, uint32_t occurrence, uint32_t paramId,
                                    const char *value);
/* Replaces the value of the parameter qelvo_getValueNameBased would read. 0 or -1. */
QELVO_EXPORT int32_t qelvo_setValueNameBased(ObjNode *root, const char *objName, uint32_t occurrence,
                                             const char *paramName, const char *value);

/* ---- Editing by name (object lists) -------------------------------------
 * Sets every parameter named paramName of the object to value, or appends
 * one (with paramId and paramFlag) when there is none or value is NULL.
 * -1 when the object is not found or value is too long for an existing
 * parameter; 0 otherwise, whether or not an append succeeded. */

/* Edits the first object of root's list whose name equals objName. */
QELVO_EXPORT int32_t qelvo_editNode(ObjNode *root, const char *objName, const char *paramName, const char *value,
                                    uint16_t paramId, uint32_t paramFlag);
/* Edits obj itself, only when its name equals objName. */
QELVO_EXPORT int32_t qelvo_editSelfNode(ObjNode *obj, const char *objName, const char *paramName, const char *value,
                                        uint16_t paramId, uint32_t paramFlag);

/* ---- Deletion (records go back to the C heap) --------------------------- */

/* Removes the first object whose name equals name, with its parameters,
 * from a list of any kind. Always 0. */
QELVO_EXPORT int32_t qelvo_delCurObj(void *root, const char *name, uint32_t listType);
/* qelvo_delObj's modes: the root stays, holding an empty list that takes new
 * appends, or is released too (any mode other than 3 keeps it). */
#define QELVO_DEL_KEEP_ROOT 0u
#define QELVO_DEL_WITH_ROOT 3u
/* Removes every object of root's list; QELVO_DEL_WITH_ROOT also releases root. */
QELVO_EXPORT void qelvo_delObj(void *root, uint32_t listType, uint32_t mode);
/* Releases a parameter-only list and its root. */
QELVO_EXPORT void qelvo_delParam(ParamNode *root, uint32_t listType);
/* Removes obj, with its parameters, when it is one of root's objects: 0, else -1. */
QELVO_EXPORT int32_t qelvo_delObjPtr(ObjNode *root, ObjNode *obj);

/* ---- Copy, move, merge ------------------------------------------------- */

/* Appends a deep copy of srcObj (any list of that kind) to dstRoot's list. */
QELVO_EXPORT void qelvo_copyObjList(void *dstRoot, uint32_t listType, void *srcObj);
/* Appends deep copies of every object of srcRoot's list, in order; copying a
 * list into itself copies what it held when the call began, once. */
QELVO_EXPORT void qelvo_copyCompleteObjList(void *dstRoot, uint32_t listType, void *srcRoot);
/* Appends copies of every parameter of a parameter-only list to another. */
QELVO_EXPORT void qelvo_copyParamList(ParamNode *dstRoot, ParamNode *srcRoot);
/* Moves the first object named name from srcRoot to the tail of dstRoot's
 * list: 0, or -1 (nothing changed) when there is none, listType is not of
 * the object kind, or memory ran out during the copy. */
QELVO_EXPORT int32_t qelvo_moveObjList(ObjNode *dstRoot, ObjNode *srcRoot, const char *name, uint32_t listType);
/* Merges srcRoot's objects into dstRoot's list by name (names of both lists
 * are first brought to end in '.'); srcRoot keeps its objects. A list merged
 * into itself (dstRoot == srcRoot) stays as it is, names included. Always 0. */
QELVO_EXPORT int32_t qelvo_mergeObjList(ObjNode *dstRoot, ObjNode *srcRoot);

/* ---- Printing ---------------------------------------------------------- */

/* Prints root's list as JSON-like text on standard error. */
QELVO_EXPORT void qelvo_printObj(void *root, uint32_t listType);
/* Prints a parameter-only list as JSON-like text on standard error. */
QELVO_EXPORT void qelvo_printParamList(ParamNode *root);

/* ---- Local database file ------------------------------------------------ */

/* Saves names and values of root's list to path, replacing the file
 * atomically (the old content survives any failure). 0 or -1. */
QELVO_EXPORT int32_t qelvo_storeLocalDB(ObjNode *root, const char *path);
/* Appends the objects and parameters of the file at path to root's list.
 * 0 when the whole file was read, -1 otherwise (records read so far stay). */
QELVO_EXPORT int32_t qelvo_loadLocalDB(ObjNode *root, const char *path);

#ifdef __cplusplus
}
#endif

#endif /* QELVO_H */
