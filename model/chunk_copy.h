// Copies of a chunk's samples (8 or 16 doubles, a multiple of four), inline.
//
// A plain copy loop of a length known only at run time becomes a call to the C
// library's memmove, whose dispatch and size checks cost more than the copy itself at
// these sizes; four doubles at a time of a fixed size stay a pair of vector moves.
#pragma once

#include <cstring>

namespace k70 {

inline void copyChunk(const double* from, int n, double* to) {
    for (int k = 0; k < n; k += 4) {
        double q[4];
        std::memcpy(q, from + k, sizeof q);
        std::memcpy(to + k, q, sizeof q);
    }
}

}   // namespace k70
