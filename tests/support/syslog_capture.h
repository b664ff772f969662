// The C library's system log entry points, defined by whatever binary links
// syslog_capture.cpp, so that the library's reports reach a sink of the test's
// choosing instead of the real log. Every report is formatted first, so the
// sanitizers see every argument even when the sink drops it.
#ifndef QELVO_SYSLOG_CAPTURE_H
#define QELVO_SYSLOG_CAPTURE_H

#include <string>

namespace qt {

// Receives each report, formatted; without a sink reports are dropped.
using SyslogSink = void (*)(int priority, const std::string &text);
void setSyslogSink(SyslogSink sink);

}  // namespace qt

#endif
