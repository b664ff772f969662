// The exported functions and globals, in the order of the public header.
// Each checks its arguments, calls the internal unit that does the work and
// returns; reports name the exported function (__func__).
#include "qelvo.h"

#include <stdio.h>

#include "qelvo_append.h"
#include "qelvo_copy.h"
#include "qelvo_delete.h"
#include "qelvo_diag.h"
#include "qelvo_edit.h"
#include "qelvo_find.h"
#include "qelvo_link.h"
#include "qelvo_load.h"
#include "qelvo_memory.h"
#include "qelvo_merge.h"
#include "qelvo_print.h"
#include "qelvo_store.h"
#include "qelvo_text.h"

using namespace qelvo;

// ---- Settings ---------------------------------------------------------------

QELVO_EXPORT uint16_t unlibqelvoLogLevel = 5;
// Both settings are plain writable globals, so a program can change them by assignment. Their
// width of two bytes is pinned in src/qelvo_abi.cpp, because code that links to them reads and
// writes exactly that many bytes.
QELVO_EXPORT uint16_t unlibqelvoLogType = QELVO_LOG_SYSLOG;

// ---- Memory -----------------------------------------------------------------

// File and line are accepted for the interface's sake and used for nothing
// (see qelvo_memory.h).
QELVO_EXPORT void *qelvo_calloc(uint32_t count, uint32_t size, const char *, int32_t) { return allocate(count, size); }

// Takes the same path as qelvo_calloc with a count of one: qelvo_malloc(64) and qelvo_calloc(1,
// 64, ...) both end in allocate(1, 64).
QELVO_EXPORT void *qelvo_malloc(uint32_t size) { return allocate(1, size); }

// Size 0 would let the C library free the block and return null, which the
// caller must read as "failed, the old block is still yours".
QELVO_EXPORT void *qelvo_realloc(void *block, uint32_t size, const char *, int32_t) {
    return resize(block, size != 0 ? size : 1);
}

// The result is 0 whatever was passed, so it tells the caller nothing about the block. A null
// block is handed to release as it is.
QELVO_EXPORT int32_t qelvo_free(void *block, const char *, int32_t) {
    release(block);
    return 0;
}

// Prints a fixed line straight to stdout instead of going through QELVO_REPORT. The space before
// the line break is part of the text.
QELVO_EXPORT void qelvo_memInfo(void) { fputs("Debug not enabled \n", stdout); }

// ---- Object lists -----------------------------------------------------------

QELVO_EXPORT ObjNode *qelvo_addObjList(ObjNode *root, const char *name, uint16_t sid, uint16_t oid, int32_t objOper,
                                       uint32_t flag) {
    // The append functions take a reference, and forming one from a null pointer is undefined, so
    // null has to be turned away on this side of the call. The same holds for the other wrappers
    // that dereference their argument.
    if (root == nullptr) return nullptr;
    return appendObject(*root, name, sid, oid, objOper, flag);
}

QELVO_EXPORT ParamNode *qelvo_addParamList(ObjNode *obj, const char *name, uint16_t paramId, const char *value,
                                           uint32_t paramFlag) {
    if (obj == nullptr) return nullptr;
    return appendParam(*obj, name, paramId, value, paramFlag);
}

// Here root is itself a ParamNode whose link serves as the list head, whereas qelvo_addParamList
// hangs the parameter on the paramList of an object.
QELVO_EXPORT ParamNode *qelvo_paramListOnly(ParamNode *root, const char *name, uint16_t paramId, const char *value,
                                            uint32_t paramFlag) {
    if (root == nullptr) return nullptr;
    return appendListParam(*root, name, paramId, value, paramFlag);
}

// The result reads the other way round from a yes/no answer: 0 means empty and -1 means the list
// has members. A root with one object gives -1; a null root counts as empty and gives 0.
QELVO_EXPORT int32_t qelvo_isEmptyObj(ObjNode *root) {
    if (root == nullptr) return 0;
    return listEmpty(root->link) ? 0 : -1;
}

// ---- Attribute lists --------------------------------------------------------

QELVO_EXPORT ObjAttrNode *qelvo_addObjAttrList(ObjAttrNode *root, const char *name, const char *webName,
                                               uint32_t objFlag) {
    if (root == nullptr) return nullptr;
    return appendAttrObject(*root, name, webName, objFlag);
}

QELVO_EXPORT ParamAttrNode *qelvo_addParamAttrList(ObjAttrNode *obj, const char *name, const char *profile,
                                                   const char *webName, const char *validVal, const char *value,
                                                   int32_t minVal, int32_t maxVal, int32_t minLen, int32_t maxLen,
                                                   uint32_t flag) {
    // Only the object is checked. The five texts may be null, since appendAttrParam then leaves
    // the matching field empty.
    if (obj == nullptr) return nullptr;
    return appendAttrParam(*obj, name, profile, webName, validVal, value, minVal, maxVal, minLen, maxLen, flag);
}

// ---- ACS lists --------------------------------------------------------------

QELVO_EXPORT AcsObjNode *qelvo_addAcsObjList(AcsObjNode *root, const char *name, int32_t objOper, uint32_t objFlag) {
    if (root == nullptr) return nullptr;
    return appendAcsObject(*root, name, objOper, objFlag);
}

QELVO_EXPORT AcsParamNode *qelvo_addAcsParamList(AcsObjNode *obj, const char *name, const char *accessList,
                                                 uint32_t flag) {
    // A null name passes this check but is refused inside appendAcsParam, so the caller gets null
    // back in both cases.
    if (obj == nullptr) return nullptr;
    return appendAcsParam(*obj, name, accessList, flag);
}

// ---- Lookup and update ------------------------------------------------------

QELVO_EXPORT ObjNode *qelvo_getObjPtr(ObjNode *root, const char *paramName, const char *paramValue) {
    // Unlike the value lookups below, which return -1 silently, this one reports its null
    // arguments, with one message for either of them. paramValue is not checked and reaches
    // findHolder as given.
    if (paramName == nullptr || root == nullptr) {
        QELVO_REPORT(__func__, kError, QELVO_MSG_NO_PARAM_NAME);
        return nullptr;
    }
    return findHolder(*root, paramName, paramValue);
}

// The interface carries no size for value, so the caller must bring a buffer with room for a
// parameter's whole value field. That field is 128 bytes, from offset 256 to 384 of ParamNode in
// src/qelvo_abi.cpp.
QELVO_EXPORT int32_t qelvo_getValue(ObjNode *root, uint32_t oid, uint32_t occurrence, uint32_t paramId, char *value) {
    if (root == nullptr || value == nullptr) return -1;
    return readById(*root, oid, occurrence, paramId, value);
}

QELVO_EXPORT int32_t qelvo_getValueNameBased(ObjNode *root, const char *objName, uint32_t occurrence,
                                             const char *paramName, char *value) {
    if (root == nullptr || objName == nullptr || paramName == nullptr || value == nullptr) return -1;
    return readByName(*root, objName, occurrence, paramName, value);
}

QELVO_EXPORT int32_t qelvo_setValue(ObjNode *root, uint32_t oid, uint32_t occurrence, uint32_t paramId,
                                    const char *value) {
    // A null value is not refused here, in contrast to qelvo_getValue, where value is the output
    // buffer. It is passed on to writeById. __func__ has to be expanded in this function, as
    // inside writeById it would give the internal name.
    if (root == nullptr) return -1;
    return writeById(__func__, *root, oid, occurrence, paramId, value);
}

QELVO_EXPORT int32_t qelvo_setValueNameBased(ObjNode *root, const char *objName, uint32_t occurrence,
                                             const char *paramName, const char *value) {
    if (root == nullptr || objName == nullptr || paramName == nullptr) return -1;
    return writeByName(__func__, *root, objName, occurrence, paramName, value);
}

// ---- Editing by name --------------------------------------------------------

QELVO_EXPORT int32_t qelvo_editNode(ObjNode *root, const char *objName, const char *paramName, const char *value,
                                    uint16_t paramId, uint32_t paramFlag) {
    if (root == nullptr || objName == nullptr || paramName == nullptr) return -1;
    return editNamed(__func__, *root, objName, paramName, value, paramId, paramFlag);
}

QELVO_EXPORT int32_t qelvo_editSelfNode(ObjNode *obj, const char *objName, const char *paramName, const char *value,
                                        uint16_t paramId, uint32_t paramFlag) {
    if (obj == nullptr || objName == nullptr || paramName == nullptr) return -1;
    // This call edits the one object it is given and searches no list, so the name acts as a
    // guard: if it differs from the object's own name, nothing is changed and the result is -1.
    if (!equal(obj->name, objName)) return -1;
    return editStatus(setOrAppendParam(__func__, *obj, paramName, value, paramId, paramFlag));
}

// ---- Deletion ---------------------------------------------------------------

QELVO_EXPORT int32_t qelvo_delCurObj(void *root, const char *name, uint32_t listType) {
    // Every path returns 0, so a caller cannot tell from the result whether an object of that name
    // was there.
    if (root == nullptr || name == nullptr) return 0;
    deleteNamed(root, name, listType);
    return 0;
}

// root is untyped, so listType has to match the records really in the list. The link sits at a
// different offset in each family: on a 64-bit target 680 in ObjNode, 672 in AcsObjNode and 2032
// in ObjAttrNode.
QELVO_EXPORT void qelvo_delObj(void *root, uint32_t listType, uint32_t mode) {
    if (root == nullptr) return;
    // mode is compared for equality and not tested as a bit, so any value other than
    // QELVO_DEL_WITH_ROOT asks for the objects to go without the root.
    deleteObjects(root, listType, mode == QELVO_DEL_WITH_ROOT);
}

// Whatever listType says, a parameter-only list holds ParamNode records, and
// they go with their root rather than being left unreachable.
QELVO_EXPORT void qelvo_delParam(ParamNode *root, uint32_t) {
    if (root == nullptr) return;
    deleteParamList(*root);
}

QELVO_EXPORT int32_t qelvo_delObjPtr(ObjNode *root, ObjNode *obj) {
    if (root == nullptr) return -1;
    // obj may be null as far as this function is concerned; deleteMember gets it unchecked, and
    // its yes or no becomes 0 or -1.
    return deleteMember(*root, obj) ? 0 : -1;
}

// ---- Copy, move, merge ------------------------------------------------------

QELVO_EXPORT void qelvo_copyObjList(void *dstRoot, uint32_t listType, void *srcObj) {
    // One listType describes both sides, so source and destination must be of the same family.
    // srcObj is a single object, while qelvo_copyCompleteObjList below takes the root of a list.
    // Neither returns a status.
    if (dstRoot == nullptr || srcObj == nullptr) return;
    copyObject(dstRoot, listType, srcObj);
}

QELVO_EXPORT void qelvo_copyCompleteObjList(void *dstRoot, uint32_t listType, void *srcRoot) {
    if (dstRoot == nullptr || srcRoot == nullptr) return;
    copyObjects(dstRoot, listType, srcRoot);
}

QELVO_EXPORT void qelvo_copyParamList(ParamNode *dstRoot, ParamNode *srcRoot) {
    if (dstRoot == nullptr || srcRoot == nullptr) return;
    copyParams(*dstRoot, *srcRoot);
}

QELVO_EXPORT int32_t qelvo_moveObjList(ObjNode *dstRoot, ObjNode *srcRoot, const char *name, uint32_t listType) {
    if (dstRoot == nullptr || srcRoot == nullptr || name == nullptr) return -1;
    // listType needs at least one bit of the kind mask, and a value without any gives -1 before
    // either list is touched. It is not passed on, because both roots are already typed as
    // ObjNode.
    if (!(listType & QELVO_OBJ_KIND_MASK)) return -1;
    return moveObject(*dstRoot, *srcRoot, name) ? 0 : -1;
}

QELVO_EXPORT int32_t qelvo_mergeObjList(ObjNode *dstRoot, ObjNode *srcRoot) {
    // A list merged into itself already holds all it would receive; the
    // walk would otherwise append to the list it walks.
    if (dstRoot == nullptr || srcRoot == nullptr || dstRoot == srcRoot) return 0;
    // The result is 0 on every path, also for null roots and for a list given as its own source,
    // so it does not show whether anything was merged.
    mergeLists(*dstRoot, *srcRoot);
    return 0;
}

// ---- Printing ---------------------------------------------------------------

QELVO_EXPORT void qelvo_printObj(void *root, uint32_t listType) {
    if (root == nullptr) return;
    // As with deletion, listType alone tells printList which record layout lies behind the untyped
    // root.
    printList(root, listType);
}

QELVO_EXPORT void qelvo_printParamList(ParamNode *root) {
    if (root == nullptr) return;
    printParamList(*root);
}

// ---- Local database file ----------------------------------------------------

QELVO_EXPORT int32_t qelvo_storeLocalDB(ObjNode *root, const char *path) {
    // storeFile takes the root by reference, so the null case is reported and ended here. path is
    // handed over unchecked.
    if (root == nullptr) {
        QELVO_REPORT(__func__, kError, QELVO_MSG_NULL_ROOT);
        return -1;
    }
    return storeFile(__func__, *root, path);
}

// loadFile takes the root as a pointer, so a null root is passed through and not stopped here as
// it is in qelvo_storeLocalDB.
QELVO_EXPORT int32_t qelvo_loadLocalDB(ObjNode *root, const char *path) { return loadFile(__func__, root, path); }
