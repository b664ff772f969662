// The fixed-size text fields of the records: measuring, comparing, storing.
#ifndef QELVO_TEXT_H
#define QELVO_TEXT_H

#include <stddef.h>
#include <string.h>

namespace qelvo {

inline bool fits(const char *text, size_t capacity) { return strlen(text) < capacity; }

inline bool equal(const char *a, const char *b) { return strcmp(a, b) == 0; }

// Stores the text's first capacity-1 characters and clears the rest of the
// field, so no remains of a longer former text survive.
inline void copyText(char *field, size_t capacity, const char *text) {
    // One pass of the C library's bounded copy, which pads with NULs itself.
    strncpy(field, text, capacity - 1);
    field[capacity - 1] = '\0';
}

template <size_t N>
void copyText(char (&field)[N], const char *text) {
    copyText(field, N, text);
}

}  // namespace qelvo

#endif
