/* Builds a list, changes and reads back a value, releases the list; prints
 * the value read. Valid C and C++, so that consumer.cpp can reuse it. */
#include <stdio.h>
#include <string.h>

#include <qelvo.h>

int main(void) {
    ObjNode *root = (ObjNode *)qelvo_calloc(1, sizeof *root, __FILE__, __LINE__);
    ObjNode *obj;
    char value[QELVO_VALUE_SIZE] = "";
    int ok;

    if (root == NULL) return 1;
    qelvo_initList(&root->link);
    obj = qelvo_addObjList(root, "Device.DeviceInfo.", 1, 7, 0, 0);
    ok = obj != NULL && qelvo_addParamList(obj, "SoftwareVersion", 3, "1.0", 0) != NULL &&
         qelvo_setValue(root, 7, 0, 3, "2.0") == 0 && qelvo_getValue(root, 7, 0, 3, value) == 0 &&
         strcmp(value, "2.0") == 0;
    qelvo_delObj(root, QELVO_OBJ_KIND, QELVO_DEL_WITH_ROOT);
    printf("consumer: %s\n", ok ? value : "FAILED");
    return ok ? 0 : 1;
}
