// Diagnostics: the message catalogue and the one report macro.
#ifndef QELVO_DIAG_H
#define QELVO_DIAG_H

#include "qelvo.h"

namespace qelvo {

enum Severity : int { kCritical = 2, kError = 3 };

// Sends one report to the sinks that the two globals select, when its
// severity passes their gate. The format's first two conversions take the
// function's name and the source line.
void report(Severity severity, const char *format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace qelvo

// Reports one message under the exported function `api` with the current
// source line. Under the library's -Wformat=2 -Werror, report()'s format
// attribute refuses any format that is not a literal, so caller text can
// never act as a format.
#define QELVO_REPORT(api, severity, format, ...) \
    ::qelvo::report((severity), format, (api), __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// The catalogue. Texts differ between functions on purpose (a blank after the
// colon, "Value" against "value"); callers rely on them byte for byte.
//
// A report names the exported function whose step failed, which is not
// always the one called: copies, merges and loads build through the appends
// and edits and report under their names, the copy step of
// qelvo_copyParamList reports as "qelvo_addParam", the loader's edit step as
// "qelvo_editSelfNode", and a null root in qelvo_getObjPtr gets the message
// of a null paramName. Agents match their logs on these names and texts, so
// they stay as the library has always given them.
#define QELVO_MSG_MALLOC "libqelvo{%s, %d}: malloc failed\n"
#define QELVO_MSG_MALLOC_TIGHT "libqelvo{%s, %d}:malloc failed\n"
#define QELVO_MSG_OBJ_NAME_LONG "libqelvo{%s, %d}:Object Name Buffer OverFlow [%s]\n"
#define QELVO_MSG_PARAM_NAME_LONG \
    "libqelvo{%s, %d}:Param Name Buffer OverFlow ParamName[%s]: ParamNameLen[%zu]\n"
#define QELVO_MSG_ONLY_NAME_LONG "libqelvo{%s, %d}: Param Name Buffer OverFlow [%s] \n"
#define QELVO_MSG_PARAM_VALUE_LONG \
    "libqelvo{%s, %d}:Param Value Buffer OverFlow ParamName [%s] ParamValue[%s]: ParamValueLen[%zu]\n"
#define QELVO_MSG_COPY_NAME_LONG "libqelvo{%s, %d}:Param Name Buffer OverFlow\n"
#define QELVO_MSG_COPY_VALUE_LONG \
    "libqelvo{%s, %d}:Param value Buffer OverFlow ParamName[%s] ParamValue[%s] ParamLen[%zu]\n"
#define QELVO_MSG_VALUE_LONG "libqelvo{%s, %d}:Buffer OverFlow \n"
#define QELVO_MSG_NO_PARAM_NAME \
    "libqelvo{%s, %d}:Requested object ptr can't find since paramName is NULL\n"
#define QELVO_MSG_NULL_ROOT "libqelvo{%s, %d}:ERROR Null Pointer WlObj, can't return data \n"
#define QELVO_MSG_OPEN_WRITE "libqelvo{%s, %d}:Failed to open file for writing : %s\n"
#define QELVO_MSG_WRITE_FAILED "libqelvo{%s, %d}:Failed to write file : %s\n"
#define QELVO_MSG_NOT_SYNCED "libqelvo{%s, %d}:Replaced file but failed to sync it : %s\n"
#define QELVO_MSG_NOT_REPRESENTABLE "libqelvo{%s, %d}:Cannot store [%s] : text not representable in file\n"
#define QELVO_MSG_READ_FAILED "libqelvo{%s, %d}:Failed to read file : %s\n"
#define QELVO_MSG_NOT_FOUND "libqelvo{%s, %d}:File Not Found : %s\n"
#define QELVO_MSG_OBJ_INDEX "libqelvo{%s, %d}:Illegal Object Index \n"
#define QELVO_MSG_PARAM_INDEX "libqelvo{%s, %d}:Parameter Index not equal to Object Index \n"

#endif
