// Stamps of the element models into a nodal matrix, shared by the compiler (real
// conductances) and the AC analysis (complex admittances). `at(r, c)` returns a
// reference to the matrix entry; ground (index -1) rows and columns are skipped.
#pragma once

namespace aor {

template <class At, class T>
void stampAdmittance(At&& at, int a, int b, T y) {
    if (a >= 0) at(a, a) += y;
    if (b >= 0) at(b, b) += y;
    if (a >= 0 && b >= 0) {
        at(a, b) -= y;
        at(b, a) -= y;
    }
}

// Hybrid-pi transistor: collector current gm*(VB - VE) leaves C and enters E; base
// current (gm/beta)*(VB - VE).
template <class At>
void stampBjt(At&& at, int B, int C, int E, double gm, double beta) {
    const double gpi = gm / beta;
    if (C >= 0) {
        if (B >= 0) at(C, B) += gm;
        if (E >= 0) at(C, E) -= gm;
    }
    if (E >= 0) {
        if (B >= 0) at(E, B) -= gm;
        at(E, E) += gm;
    }
    if (B >= 0) {
        at(B, B) += gpi;
        if (E >= 0) at(B, E) -= gpi;
    }
    if (E >= 0) {
        if (B >= 0) at(E, B) -= gpi;
        at(E, E) += gpi;
    }
}

}   // namespace aor
