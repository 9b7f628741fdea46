// The experiments behind k70-measure's tables, each run through the plug-in file and
// returning its figures; the tool prints them and the tests hold some of them.
// Parameter ids are those of the Corvane K70-II (model/param_ids.h).
#pragma once

#include "measure.h"

#include <string>
#include <vector>

namespace k70m {

using Params = std::vector<std::pair<clap_id, double>>;

// Worst alias (dBc, see worstAlias) of a sine at half full scale: power amp on, Volume
// 10, input reference on auto, the given instrument level (mV), everything else at its
// default. 0.5 s to settle, then 4 s analysed (at least 1.3 s of steady output is what
// the definition needs; 4 s separates lines 1.7 Hz from a harmonic). `peakVolts` is the
// largest output sample in the analysed span times 48: the amplifier's output voltage.
struct AliasRow {
    Alias alias;
    double peakVolts = 0.0;
};
bool aliasRow(const std::string& clap, double fs, double levelMv, double f0, AliasRow* row, std::string* err);

// The automatic reference meeting louder playing: a 110 Hz sine from 0.05 doubling at
// 0.25, 0.5 and 0.75 s (2 ms raised-cosine rises), 1 s in all, with `params` on top of
// the defaults. For each doubling: the largest sample-to-sample step in the 100 ms from
// its start against the largest in the 50 ms before it, and the largest share of energy
// above 5 kHz among the 10 ms windows (hop 5 ms) that overlap those 100 ms. `steadyHfDb`:
// the same share in the window before the first doubling.
struct GlideFigures {
    double stepRatio[3] = {0, 0, 0};
    double hfDb[3] = {0, 0, 0};
    double steadyHfDb = 0.0;
};
bool glideFigures(const std::string& clap, double fs, const Params& params, GlideFigures* g,
                  std::string* err);

// The largest difference, in dB re full scale, between renders of the same 0.6 s input
// (a 55 Hz bass tone with its harmonics and noise, rising in three steps, so that the
// automatic reference grows inside blocks) with blocks of 1, 64 and 4096 frames and with
// 512-frame blocks. -400 when they agree to the bit.
bool blockSizeDb(const std::string& clap, double fs, const Params& params, double* db, std::string* err);

// The largest |left - right| of a stereo render of the same input on both channels
// (0.3 s of the input of blockSizeDb), from the first sample.
bool channelDifference(const std::string& clap, double fs, const Params& params, double* diff,
                       std::string* err);

// A control moved mid-signal: a plucked-string 55 Hz tone (harmonics up to 20 kHz at
// 0.3 / k^2, in scattered phases), the change at 0.5 s (inside a block). The figure is how far the energy
// above 5 kHz of any 10 ms window in the 300 ms after the change rises above the larger of the steady sound's
// before (the 150 ms up to the change) and after (0.85 .. 1.0 s), in dB.
bool controlExcessDb(const std::string& clap, double fs, const Params& base, clap_id id, double from,
                     double to, double* db, std::string* err);

// The response the plug-in plays, measured: steady sines of 0.001 at each of the plot's
// grid frequencies below 0.95 Nyquist and at 1 kHz, a quarter of them at a time (every
// fourth grid point, so that neighbours lie five or more main-lobe widths apart), input
// reference fixed and instrument level 1 mV so that every stage stays linear; 0.6 s to
// settle, 1 s analysed. dB re the 1 kHz response, one per grid point measured.
bool playedCurve(const std::string& clap, double fs, const Params& params, std::vector<double>* db,
                 std::string* err);

// What plays against the analog circuit: the response measured as playedCurve does,
// and the circuit's own, computed without the digital path: the board's netlist (stock
// parts) by small-signal analysis at each frequency itself, times the analog prototypes
// of the power amp's filters and of the speaker's when they are on; both relative to
// 1 kHz. For each band of ANALOG_BANDS, the largest |played - analog| in dB over the
// grid points in it; the two top bands only where they lie below 0.46 fs (present
// false where no grid point is left).
constexpr int N_ANALOG_BANDS = 5;
constexpr double ANALOG_BANDS[N_ANALOG_BANDS + 1] = {20, 100, 5000, 10000, 16000, 20000};
struct AnalogMatch {
    double worst[N_ANALOG_BANDS] = {};
    bool present[N_ANALOG_BANDS] = {};
};
bool analogMatch(const std::string& clap, double fs, const Params& params, AnalogMatch* m, std::string* err);

// The analog circuit's |response| at f for the parameters (on top of the defaults).
double analogResponse(const Params& params, double f);

// The plot's settings: stock (defaults), service (pots at 10, EQ flat) and an extreme
// one (pots at the ends, EQ alternating +-5, linear taper); bright: Volume 7, Treble 10,
// Middle 7, Bass 2, EQ flat.
Params stockTone();
Params serviceTone();
Params extremeTone();
Params brightTone();

}   // namespace k70m
