/* Read before every C++ source when the tool's C++ headers, the compiler's
 * libstdc++ configured for glibc, meet a small C library's headers instead
 * (cmake/libstdc++-headers.cmake). It withdraws what that configuration
 * promises and the C library lacks, so that libstdc++ does not name it;
 * nothing here declares a function, and a call to anything missing still
 * fails the link. */
#include <features.h>
/* musl has no version macro; libstdc++'s glibc checks then take the oldest. */
#ifndef __GLIBC_PREREQ
#define __GLIBC_PREREQ(major, minor) 0
#endif
#include <bits/c++config.h>
#ifdef __UCLIBC__
/* uClibc-ng has no quick_exit, and tmpnam only with SUSv4's legacy calls. */
#undef _GLIBCXX_HAVE_AT_QUICK_EXIT
#undef _GLIBCXX_HAVE_QUICK_EXIT
#ifndef __UCLIBC_SUSV4_LEGACY__
#undef _GLIBCXX_USE_TMPNAM
#define _GLIBCXX_USE_TMPNAM 0
#endif
/* Wide characters are a choice of its configuration, off by default. */
#ifndef __UCLIBC_HAS_WCHAR__
#undef _GLIBCXX_USE_WCHAR_T
#undef _GLIBCXX_HAVE_MBSTATE_T
#undef _GLIBCXX_HAVE_WCHAR_H
#endif
#endif
