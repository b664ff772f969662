// The least work each operation has to do, written by hand over the same
// records and files, so that every case can be compared with it in one run.
#ifndef QELVO_BENCH_FLOORS_H
#define QELVO_BENCH_FLOORS_H

#include <cstddef>
#include <cstdint>

#include "bench_data.h"
#include "qelvo.h"

namespace qb::floors {

// One zero-filled block per record, texts copied, linked at the tail.
void build(ObjNode *root, const Dataset &data);
void copyList(ObjNode *dst, ObjNode *src);
// Every record back to the heap, the root last.
void release(ObjNode *root);

// Reads the file with getline, splits each line at its first '=' and at the
// last '_' of the key, and makes one zero-filled block of the record's size
// per line, chained through the block's first bytes onto *chain. Returns
// the number of blocks.
size_t load(const char *path, void **chain);
void releaseChain(void *chain);

// Writes the file's lines to a temporary file in the target's directory
// through one buffer, each text checked for the characters the lines cannot
// carry while it is copied, then syncs it, renames it over the target and
// syncs the directory; false (the target untouched) for a text it refuses.
bool store(ObjNode *root, const char *path);

// The dump text formatted into one block sized beforehand, written once to
// standard error; the object kind's closing line goes to standard output.
bool dumpObjects(ObjNode *root);
bool dumpAttributes(ObjAttrNode *root);

// Walks comparing the same fields as the library's lookups: oid and
// paramId, or object and parameter names for equality.
ParamNode *findById(ObjNode *root, uint32_t oid, uint32_t occurrence, uint32_t paramId);
ParamNode *findByName(ObjNode *root, const char *objName, const char *paramName);
// Reads into / stores from a 128-byte value as the library does.
void readValue(const ParamNode &param, char *out);
bool writeValue(ParamNode &param, const char *value);
// Sets every parameter of that name in the first object of that name.
bool editByName(ObjNode *root, const char *objName, const char *paramName, const char *value);

// Names of both lists brought to end in '.', then one pass over the
// destination filing its objects and parameters in a name table and one over
// the source: each source parameter set in the destination object of that
// name, found in the table, and each source object that the destination
// lacks appended as a copy.
void merge(ObjNode *dst, ObjNode *src);

}  // namespace qb::floors

#endif
