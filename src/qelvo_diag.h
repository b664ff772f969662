// Diagnostics: the message catalogue and the one report macro.
#ifndef QELVO_DIAG_H
#define QELVO_DIAG_H

#include <stddef.h>

#include "qelvo.h"

// How every report starts: the function's name and the source line. The
// library keeps it once; the catalogue holds what follows it.
#define QELVO_REPORT_START "libqelvo{%s, %d}:"

namespace qelvo {

enum Severity : int { kCritical = 2, kError = 3 };

// Room for a catalogue text, its terminator included.
constexpr size_t kReportRoom = 112;

// Sends one report to the sinks that the two globals select, when its
// severity passes their gate. Its format is QELVO_REPORT_START and then
// text: the first two conversions take the function's name and the line.
void report(Severity severity, const char *text, ...);

// Never called: gives the compiler the whole format to check.
int checkReport(const char *format, ...) __attribute__((format(printf, 1, 2)));

template <size_t N>
constexpr const char *catalogueText(const char (&text)[N]) {
    static_assert(N <= kReportRoom, "a catalogue text longer than report() has room for");
    return text;
}

}  // namespace qelvo

// Reports one message under the exported function `api` with the current
// source line. Only a literal joins QELVO_REPORT_START, and under the
// library's -Wformat=2 -Werror the whole format must match the arguments,
// so caller text can never act as a format.
#define QELVO_REPORT(api, severity, text, ...)                                                              \
    (static_cast<void>(                                                                                     \
         sizeof ::qelvo::checkReport(QELVO_REPORT_START text, (api), __LINE__ __VA_OPT__(, ) __VA_ARGS__)), \
     ::qelvo::report((severity), ::qelvo::catalogueText(text), (api), __LINE__ __VA_OPT__(, ) __VA_ARGS__))

// The catalogue: what follows QELVO_REPORT_START. Texts differ between
// functions on purpose (a blank after the colon, "Value" against "value");
// callers rely on them byte for byte.
//
// A report names the exported function whose step failed, which is not
// always the one called: copies, merges and loads build through the appends
// and edits and report under their names, the copy step of
// qelvo_copyParamList reports as "qelvo_addParam", the loader's edit step as
// "qelvo_editSelfNode", and a null root in qelvo_getObjPtr gets the message
// of a null paramName. Agents match their logs on these names and texts, so
// they stay as the library has always given them.
#define QELVO_MSG_MALLOC            " malloc failed\n"
#define QELVO_MSG_MALLOC_TIGHT      "malloc failed\n"
#define QELVO_MSG_OBJ_NAME_LONG     "Object Name Buffer OverFlow [%s]\n"
#define QELVO_MSG_PARAM_NAME_LONG   "Param Name Buffer OverFlow ParamName[%s]: ParamNameLen[%zu]\n"
#define QELVO_MSG_ONLY_NAME_LONG    " Param Name Buffer OverFlow [%s] \n"
#define QELVO_MSG_PARAM_VALUE_LONG  "Param Value Buffer OverFlow ParamName [%s] ParamValue[%s]: ParamValueLen[%zu]\n"
#define QELVO_MSG_COPY_NAME_LONG    "Param Name Buffer OverFlow\n"
#define QELVO_MSG_COPY_VALUE_LONG   "Param value Buffer OverFlow ParamName[%s] ParamValue[%s] ParamLen[%zu]\n"
#define QELVO_MSG_VALUE_LONG        "Buffer OverFlow \n"
#define QELVO_MSG_NO_PARAM_NAME     "Requested object ptr can't find since paramName is NULL\n"
#define QELVO_MSG_NULL_ROOT         "ERROR Null Pointer WlObj, can't return data \n"
#define QELVO_MSG_OPEN_WRITE        "Failed to open file for writing : %s\n"
#define QELVO_MSG_WRITE_FAILED      "Failed to write file : %s\n"
#define QELVO_MSG_NOT_SYNCED        "Replaced file but failed to sync it : %s\n"
#define QELVO_MSG_NOT_TRUSTED       "Refused %s of another user in sticky directory : %s\n"
#define QELVO_MSG_NOT_REPRESENTABLE "Cannot store [%s] : text not representable in file\n"
#define QELVO_MSG_READ_FAILED       "Failed to read file : %s\n"
#define QELVO_MSG_NOT_FOUND         "File Not Found : %s\n"
#define QELVO_MSG_OBJ_INDEX         "Illegal Object Index \n"
#define QELVO_MSG_PARAM_INDEX       "Parameter Index not equal to Object Index \n"

#endif
