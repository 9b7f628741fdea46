// Eigenvalues and eigenvectors of small dense real matrices, in storage sized once, for
// the modal form of a compiled circuit (modal.h), which the audio thread computes when
// a control has come to rest.
//
// The eigenvalues come from the Hessenberg form H = Q^T A Q (Householder reflections) by
// the implicitly shifted double-step QR iteration, which keeps the arithmetic real and
// finds a complex pair as one 2 x 2 block. Each eigenvector then comes from inverse
// iteration on H with the computed eigenvalue as shift: two solves with (H - lambda I),
// complex for a complex eigenvalue, each O(n^2) since H is Hessenberg, and Q takes the
// result back to A. A shift within rounding of its eigenvalue makes (H - lambda I)
// nearly singular, which is what inverse iteration wants: the solution is dominated by
// that eigenvalue's direction even when another eigenvalue lies as close as 1e-9 of the
// matrix's norm.
#pragma once

#include <complex>
#include <vector>

namespace aor {

struct EigenWork {
    int cap = 0;
    int n = 0;                    // size of the last matrix given to eigenvalues
    std::vector<double> H0;       // n x n: its Hessenberg form
    std::vector<double> Q;        // n x n: A = Q H0 Q^T
    std::vector<double> H;        // n x n: the QR iterates
    std::vector<double> lr, li;   // n x n: H0 - lambda I, factored (real and imaginary parts)
    std::vector<double> vr, vi;   // n: the iterate
    std::vector<int> swapped;     // n: whether step k swapped rows k and k + 1
    std::vector<double> wr, wi;   // n: the eigenvalues found
    // Where the QR iteration stands: the last row not yet split off, the sweeps since
    // the last split and in all, and the norm of the Hessenberg form.
    int hi = -1, its = 0, total = 0;
    double norm = 0.0;

    // Room for matrices up to n x n (allocates; nothing below does).
    void reserve(int n);
};

// Balances the n x n row-major matrix a in place by a diagonal similarity with powers of
// two, a <- D^-1 a D, so that each row and its column have about the same norm; d
// receives D's diagonal. The eigenvalues stay (exactly: the scaling rounds nothing),
// and those the QR iteration finds on the balanced matrix are accurate to the rounding
// of its entries, where an unbalanced one loses digits to its largest entries; an
// eigenvector of a is D times one of the balanced matrix.
void balance(double* a, int n, double* d);

// The eigenvalues in slices of bounded work: eigenStart copies the n x n row-major
// matrix a (n at most w.cap and 64) and reduces it to Hessenberg form (false for a
// non-finite one); each eigenIterate runs at most `sweeps` QR sweeps and returns 1 when
// every eigenvalue is in w.wr and w.wi (ordered as below), 0 when work remains, -1 when
// the iteration does not converge.
bool eigenStart(const double* a, int n, EigenWork& w);
int eigenIterate(EigenWork& w, int sweeps);

// The eigenvalues of the n x n row-major matrix a (n at most w.cap): real parts into wr,
// imaginary parts into wi. A complex pair lies in adjacent entries, the one with the
// positive imaginary part first. False when the iteration does not converge (then wr
// and wi are undefined).
bool eigenvalues(const double* a, int n, EigenWork& w, double* wr, double* wi);

// An eigenvector, of unit 2-norm, of the matrix last given to eigenvalues, for one of
// the eigenvalues it found, into v (n entries). For a real lambda the vector is real
// (imaginary parts exactly 0). False when the solves break down (a non-finite result).
bool eigenvector(std::complex<double> lambda, EigenWork& w, std::complex<double>* v);

}   // namespace aor
