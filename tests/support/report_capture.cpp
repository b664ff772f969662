/*
 * Replaces the library's log seam with a function that formats each report and passes the text to
 * one process-wide sink. A static initializer installs it with no sink, and captureReports
 * installs it again with another.
 */
#include "report_capture.h"

#include <stdarg.h>
#include <stdio.h>

#include "qelvo_sys.h"

namespace {

qt::ReportSink sink = nullptr;

__attribute__((format(printf, 2, 0))) void deliver(int priority, const char *format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(static_cast<size_t>(length > 0 ? length : 0), '\0');
    vsnprintf(text.data(), text.size() + 1, format, args);
    if (sink != nullptr) sink(priority, text);
}

[[maybe_unused]] const bool dropping = (qt::captureReports(nullptr), true);

}  // namespace

void qt::captureReports(ReportSink to) {
    sink = to;
    qelvo::sys::log.system = deliver;
}
