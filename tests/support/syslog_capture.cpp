/*
 * Defines the C library's system log functions, so that calls from the program it is linked into
 * end here. The plain and the fortified entry points all forward to one function, which formats
 * the message and passes it to the single sink held here.
 */
#include "syslog_capture.h"

#include <stdarg.h>
#include <stdio.h>

namespace {

qt::SyslogSink sink = nullptr;

__attribute__((format(printf, 2, 0))) void deliver(int priority, const char *format, va_list args) {
    // Measuring the length uses up an argument list, so it works on a copy and leaves args for the
    // second vsnprintf.
    va_list copy;
    va_copy(copy, args);
    const int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(static_cast<size_t>(length > 0 ? length : 0), '\0');
    vsnprintf(text.data(), text.size() + 1, format, args);
    if (sink != nullptr) sink(priority, text);
}

}  // namespace

void qt::setSyslogSink(SyslogSink to) { sink = to; }

// With _FORTIFY_SOURCE the C library's header sends calls to the _chk forms.
extern "C" {
__attribute__((format(printf, 2, 0))) void vsyslog(int priority, const char *format, va_list args) {
    deliver(priority, format, args);
}
__attribute__((format(printf, 2, 3))) void syslog(int priority, const char *format, ...) {
    va_list args;
    va_start(args, format);
    deliver(priority, format, args);
    va_end(args);
}
__attribute__((format(printf, 3, 0))) void __vsyslog_chk(int priority, int, const char *format, va_list args) {
    deliver(priority, format, args);
}
__attribute__((format(printf, 3, 4))) void __syslog_chk(int priority, int, const char *format, ...) {
    va_list args;
    va_start(args, format);
    deliver(priority, format, args);
    va_end(args);
}
}
