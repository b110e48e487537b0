/*
 * Compares names bytewise so lookup tables can be sorted and searched, with null names sorting
 * last.
 */
#include "vlib/lookup.h"

namespace VLib::Detail {

int CompareLookupNames(const char* a, const char* b) {
    // A null a with a non-null b gives 1 - 0 = 1; two nulls give 0.
    if (!a || !b) return (a ? 0 : 1) - (b ? 0 : 1);
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
    while (*x && *x == *y) {
        ++x;
        ++y;
    }
    return static_cast<int>(*x) - static_cast<int>(*y);
}

}  // namespace VLib::Detail
