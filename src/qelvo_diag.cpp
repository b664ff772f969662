#include "qelvo_diag.h"

#include <stdarg.h>
#include <stdio.h>
#include <time.h>

#include "qelvo_sys.h"

namespace qelvo {

void consoleLine(Severity severity, const char *format, ...) {
    const bool critical = severity == kCritical;
    const char *colour = critical ? "\x1b[31m" : "\x1b[38;5;214m";
    const char *label = critical ? "CRITICAL" : "ERROR";

    // A failed conversion leaves the brackets empty; the report still goes out.
    char when[50] = "";
    const time_t now = time(nullptr);
    struct tm local;
    if (sys::clock.localtime(&now, &local) != nullptr) strftime(when, sizeof when, "%d-%m-%Y %T", &local);

    char prefix[256];
    snprintf(prefix, sizeof prefix, "%s<%s> [%s] ", colour, when, label);
    fputs(prefix, stdout);

    va_list args;
    va_start(args, format);
    vfprintf(stdout, format, args);
    va_end(args);

    fputs("\x1b[0m", stdout);
    fflush(stdout);
}

}  // namespace qelvo
