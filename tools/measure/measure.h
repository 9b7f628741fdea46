// Sound measurements of a CLAP plug-in through its ABI (the project's host code loading
// the real file): rendering with parameter changes at exact samples and any block size,
// and the figures the tool k70-measure prints and the tests hold: the strongest alias
// line, energy above 5 kHz in short windows, sample-to-sample steps, and the complex
// amplitude of a tone.
#pragma once

#include "clhost/clhost.h"

#include <complex>
#include <string>
#include <vector>

namespace k70m {

// A parameter change at an exact sample (counted from the start of the input).
struct Change {
    size_t frame = 0;
    clap_id id = 0;
    double value = 0.0;
};

struct Render {
    double fs = 48000;
    uint32_t block = 512;
    std::vector<std::pair<clap_id, double>> params;   // set before activation
    std::vector<Change> changes;                      // sorted by frame
};

struct Output {
    std::vector<float> left, right;   // right only for a stereo render
    uint32_t latency = 0;             // what the plug-in reported, already removed
};

// Runs the input through a fresh instance of the plug-in at `path`: mono when `right`
// is null, else stereo in and out. The input is followed by `latency` zeros and that
// many leading output samples are dropped, so that output sample k answers input
// sample k. False with a reason in *err when the plug-in cannot be loaded or refuses.
bool render(const std::string& path, const Render& r, const std::vector<float>& left,
            const std::vector<float>* right, Output* out, std::string* err);

// ---------------------------------------------------------------- signals

// a sin(2 pi f k / fs) for k < n.
std::vector<float> sine(double f, double fs, double a, size_t n);

// A 110 Hz sine of amplitude a0 that doubles at each time in `at` (seconds), each time
// over a raised-cosine rise of `rise` seconds; n samples.
std::vector<float> doublingSine(double fs, double a0, const std::vector<double>& at, double rise, size_t n);

// ---------------------------------------------------------------- spectra

// Kaiser window of n points with shape beta (beta 20: highest sidelobe -155 dB, main
// lobe +-6.45 bins wide).
std::vector<double> kaiser(size_t n, double beta);

// The strongest spectral line between 20 Hz and 20 kHz that is not a harmonic of f0, in
// dB relative to the fundamental, and where it lies. Definition: the last n samples of
// y are weighted with a Kaiser window (beta 20) and transformed (zero-padded to a power
// of two); a line is a local maximum of the magnitude; lines within the window's main
// lobe (+-6.45 bins of the n-point transform, plus one bin) of any multiple of f0 are
// harmonics; the fundamental is the largest magnitude within that reach of f0.
struct Alias {
    double dbc = 0.0;
    double freq = 0.0;
};
Alias worstAlias(const std::vector<float>& y, double fs, double f0, size_t n);

// Energy above 5 kHz against all energy, in dB, of the 10 ms window (Kaiser, beta 20)
// that starts at sample `from`.
double hfShareDb(const std::vector<float>& y, double fs, size_t from);
// The energy above 5 kHz itself, in dB re full scale (a full-scale sine: 0 dB).
double hfEnergyDb(const std::vector<float>& y, double fs, size_t from);

// The largest |y[k + 1] - y[k]| for from <= k < to.
double maxStep(const std::vector<float>& y, size_t from, size_t to);

// Complex amplitudes of tones of the given frequencies in y[from .. from + n): the
// Kaiser-weighted (beta 12: sidelobes below -90 dB, main lobe +-3.95 bins) transform at
// each, scaled so that a sin(2 pi f k / fs + p) gives a e^(j (p - pi / 2)).
std::vector<std::complex<double>> tones(const std::vector<float>& y, double fs, const std::vector<double>& f,
                                        size_t from, size_t n);

}   // namespace k70m
