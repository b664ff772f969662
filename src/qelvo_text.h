// The fixed-size text fields of the records: measuring, comparing, storing.
#ifndef QELVO_TEXT_H
#define QELVO_TEXT_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace qelvo {

inline bool fits(const char *text, size_t capacity) { return strlen(text) < capacity; }

inline bool equal(const char *a, const char *b) { return strcmp(a, b) == 0; }

// Stores the text's first capacity-1 characters and clears the rest of the
// field, so no remains of a longer former text survive. The text may be the
// field itself or lie inside it (a value set from the record it goes to).
inline void copyText(char *field, size_t capacity, const char *text) {
    // Forward, byte by byte: safe when the text starts at or inside the field.
    size_t length = 0;
    for (; length < capacity - 1 && text[length] != '\0'; ++length) field[length] = text[length];
    memset(field + length, 0, capacity - length);
}

// The hash of a name (FNV-1a, 32 bits), for the loader's name set and the
// temporaries' names; qelvo.hpp's qelvo::nameHash is its public copy.
inline uint32_t nameHash(const char *name) {
    uint32_t hash = 2166136261u;
    for (; *name != '\0'; ++name) hash = (hash ^ static_cast<unsigned char>(*name)) * 16777619u;
    return hash;
}

template <size_t N>
void copyText(char (&field)[N], const char *text) {
    copyText(field, N, text);
}

}  // namespace qelvo

#endif
