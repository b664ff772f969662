#include "qelvo_diag.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "qelvo_sys.h"

namespace qelvo {
namespace {

// Writes the coloured console line of one report to standard output.
__attribute__((format(printf, 2, 0))) void consoleLine(Severity severity, const char *format, va_list args) {
    const bool critical = severity == kCritical;
    const char *colour = critical ? "\x1b[31m" : "\x1b[38;5;214m";
    const char *label = critical ? "CRITICAL" : "ERROR";

    // A failed conversion leaves the brackets empty; the report still goes out.
    char when[50] = "";
    const time_t now = sys::clock.now(nullptr);
    struct tm local;
    if (sys::clock.localtime(&now, &local) != nullptr) strftime(when, sizeof when, "%d-%m-%Y %T", &local);

    FILE *out = sys::log.console();
    fprintf(out, "%s<%s> [%s] ", colour, when, label);
    vfprintf(out, format, args);

    fputs("\x1b[0m", out);
    fflush(out);
}

}  // namespace

void report(Severity severity, const char *text, ...) {
    // A report leaves errno as the failure left it, for the caller to read.
    const int error = errno;
    // Read once per report: the caller may change them at any time.
    const unsigned level = unlibqelvoLogLevel;
    const unsigned type = unlibqelvoLogType;
    if (level < static_cast<unsigned>(severity)) return;
    // The whole format: the common start, then the text (catalogueText has
    // checked that it fits).
    char format[sizeof QELVO_REPORT_START - 1 + kReportRoom];
    memcpy(format, QELVO_REPORT_START, sizeof QELVO_REPORT_START - 1);
    for (char *at = format + sizeof QELVO_REPORT_START - 1; (*at++ = *text++) != '\0';) {
    }
    va_list args;
    // The format is built here, but of a checked literal: QELVO_REPORT has
    // the compiler check the whole text, common start included, against the
    // arguments where the report is made.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (type & QELVO_LOG_SYSLOG) {
        va_start(args, text);
        sys::log.system(severity, format, args);
        va_end(args);
    }
    if (type & QELVO_LOG_CONSOLE) {
        va_start(args, text);
        consoleLine(severity, format, args);
        va_end(args);
    }
#pragma GCC diagnostic pop
    errno = error;
}

}  // namespace qelvo
