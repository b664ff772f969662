// The same program as C++: the installed C header must give C linkage, and
// the installed C++ header, when there is one, must compile with it.
#if __has_include(<qelvo.hpp>)
#include <qelvo.hpp>
#endif

#include "consumer.c"
