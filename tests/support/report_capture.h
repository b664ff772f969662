// The library's system-log reports, caught at its log seam (sys::log) and
// handed to a sink of the test's choosing instead of the real log. Every
// report is formatted first, so the sanitizers see every argument even when
// the sink drops it. A program that links this file starts with the reports
// caught and dropped.
#ifndef QELVO_REPORT_CAPTURE_H
#define QELVO_REPORT_CAPTURE_H

#include <string>

namespace qt {

// Receives each report, formatted; without a sink reports are dropped.
using ReportSink = void (*)(int priority, const std::string &text);

// Installs the capture into the seam (again after a reset) with that sink.
void captureReports(ReportSink sink);

}  // namespace qt

#endif
