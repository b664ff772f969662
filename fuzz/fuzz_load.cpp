// Loads arbitrary bytes as a local database file. Whatever loads (wholly or
// up to the line that stopped it) is a well-formed list that stores, and
// loads back as the same names and values. Leaks are LeakSanitizer's.
#include <sys/mman.h>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const int input = memfd_create("qelvo-load", MFD_CLOEXEC);
    static const std::string inputPath = "/proc/self/fd/" + std::to_string(input);
    static const std::string storePath = fz::scratchDir() + "/load.db";
    FZ_CHECK(input >= 0);
    FZ_CHECK(ftruncate(input, 0) == 0);
    FZ_CHECK(pwrite(input, data, size, 0) == static_cast<ssize_t>(size));

    ObjNode *root = fz::newRoot<ObjNode>();
    const int32_t loaded = qelvo_loadLocalDB(root, inputPath.c_str());
    FZ_CHECK(loaded == 0 || loaded == -1);
    fz::checkList(root);

    // A loaded list never holds a text the file cannot carry.
    const fz::Contents contents = fz::contentsOf(root);
    FZ_CHECK(qelvo_storeLocalDB(root, storePath.c_str()) == 0);
    ObjNode *again = fz::newRoot<ObjNode>();
    FZ_CHECK(qelvo_loadLocalDB(again, storePath.c_str()) == 0);
    fz::checkList(again);
    FZ_CHECK(fz::contentsOf(again) == contents);

    qelvo_delObj(again, QELVO_OBJ_KIND, QELVO_DEL_WITH_ROOT);
    qelvo_delObj(root, QELVO_OBJ_KIND, QELVO_DEL_WITH_ROOT);
    return 0;
}
