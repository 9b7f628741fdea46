// Linear-phase halfband filters for 2:1 rate changes, run in polyphase form.
//
// A halfband lowpass of length 4K + 3 has its centre tap 0.5 at index c = 2K + 1 and
// zeros at every other even distance from it; only the 2K + 2 taps at odd distances
// (the even indices 0, 2, .. 4K + 2) carry coefficients. Doubling the rate, the output
// at odd positions is then a plain copy of an input K samples back and the output at
// even positions a short FIR; halving it, one output is that FIR over the even inputs
// plus half an odd input K samples back. Either way the delay is c samples of the
// higher rate, and the response is symmetric about a quarter of the higher rate.
#pragma once

#include <vector>

namespace k70 {

// Modified Bessel function of the first kind, order 0 (power series), for Kaiser
// windows (the measuring tools' analysis windows).
double besselI0(double x);

// The coefficients of one halfband: h[i] is the tap at even index 2i (i = 0 .. 2K + 1);
// h is symmetric, h[i] = h[2K + 1 - i].
struct Halfband {
    int K = 0;
    std::vector<double> h;
};

// The shortest equiripple (minimax) halfband with the transition `width` (fraction of
// the higher rate, centred on a quarter of it) and a stopband `attenDb` below the
// passband (and so a passband ripple as small: the response is symmetric about a quarter
// of the rate), of length 4K + 3 (an even K when `evenK`). For the same stopband and
// transition it is some fifteen percent shorter than a Kaiser-windowed sinc, whose ripple dies away
// from the band edge where the equiripple one spends it evenly. The taps at even
// indices sum to exactly 0.5, so that both polyphase branches pass DC at unity.
// Each design is made once per process and then copied (from any thread).
Halfband designHalfband(double width, double attenDb, bool evenK = false);
// The K of that design.
int halfbandK(double width, double attenDb, bool evenK = false);

// Response at frequency f as a fraction of the higher rate (0 .. 0.5), referred to the
// filter's centre, so that a linear-phase filter gives a real number.
double halfbandResponse(const Halfband& hb, double f);

// Both keep their input history in a line with room for many blocks: each block is
// written after the last and read in place, and only when the line is full is its tail
// moved to the front.

// Doubles the rate of blocks of up to maxIn samples: input j gives outputs 2j and
// 2j + 1, delayed by 2K + 1 samples of the higher rate. Sized by init; run allocates
// nothing.
struct Interpolator {
    int K = 0;
    std::vector<double> taps;   // 2 h[i]
    std::vector<double> line;   // inputs, oldest first; the last 2K + 1 end before `w`
    int w = 0;                  // where the next input goes

    void init(const Halfband& hb, int maxIn);
    void run(const double* in, int n, double* out);
    void clear();
};

// Halves the rate of blocks of up to 2 maxOut samples. Inputs pair as (odd, even): the
// last input of the previous block opens the first pair with in[0], then (in[1], in[2])
// and so on, so that every output falls on an even input and the delay is (2K + 1) / 2
// samples of the lower rate.
struct Decimator {
    int K = 0;
    std::vector<double> taps;   // h[i]
    std::vector<double> even;   // even inputs, oldest first; the last 2K + 1 end before `w`
    std::vector<double> odd;    // odd inputs, the same way; the last K end before `w`
    int w = 0;                  // where the next pair's inputs go
    double carry = 0.0;         // the previous block's last input

    void init(const Halfband& hb, int maxOut);
    void run(const double* in, int n, double* out);   // 2n inputs, n outputs
    void clear();
};

}   // namespace k70
