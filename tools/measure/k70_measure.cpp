// k70-measure: sound figures of the Corvane K70-II through its .clap file, printed as
// tables (figures only: no pass or fail).
//
//   k70-measure [--plugin PATH] [alias] [glide] [blocks] [channels] [controls] [plot] [analog]
//
// With no table named, all of them. The definitions are in experiments.h:
//   alias     worst alias line (dBc) of a steady sine, power amp on, at 44.1 and 48 kHz
//   glide     the automatic reference meeting a sine that doubles: steps and energy > 5 kHz
//   blocks    difference between renders with blocks of 1, 64, 512 and 4096 frames
//   channels  left against right for the same signal on both inputs
//   controls  energy > 5 kHz after each control moves mid-signal, above the steady sound
//   plot      the editor's curves against the response measured with steady sines
//   analog    what plays against the analog circuit, per band, at eight sample rates
#include "experiments.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "gui/curves.h"
#include "model/param_ids.h"
#include "model/settings.h"

#ifndef K70_DEFAULT_PLUGIN
// A relative name, looked up from the working directory, unless the build defines another path or
// --plugin gives one.
#define K70_DEFAULT_PLUGIN "corvane-k70-ii.clap"
#endif

namespace {

// Set by main while it reads the arguments and read by every table afterwards, so the arguments
// have to be handled before the first table runs.
std::string plugin = K70_DEFAULT_PLUGIN;

// Ends through exit, so table lines still in stdout's buffer are written out before the process
// stops with status 1.
[[noreturn]] void fail(const std::string& msg) {
    std::fprintf(stderr, "k70-measure: %s\n", msg.c_str());
    std::exit(1);
}

// Callers pass the experiment's result and its err in one call, and the order in which the two
// arguments are evaluated is open. Taking err by reference makes that harmless: the text is read
// in here, after the experiment has filled it. By value, the copy could be made while err is still
// empty.
void check(bool ok, const std::string& err) {
    if (!ok) fail(err);
}

// Renders 12 pairs of level and frequency at two rates, 24 renders of 4.5 s each. The goal comes
// from the row and is printed beside the figures without being compared with them.
void aliasTable() {
    std::printf(
        "\nWorst alias, dBc: the strongest line in 20 Hz..20 kHz off the harmonics of f0, re the\n"
        "fundamental; Kaiser window (beta 20, sidelobes below -155 dB) over 4 s of steady output\n"
        "after 0.5 s; lines 1.7 Hz or more from a harmonic are told apart. A sine at half full\n"
        "scale, power amp on, Volume 10, input reference auto, speaker off. Vpk: the amplifier's\n"
        "output peak (output x 48).\n");
    std::printf("%-8s %8s %16s %16s %8s\n", "level", "f0 Hz", "44.1 kHz", "48 kHz", "goal");
    struct Row {
        double mv, f0, goal;
    };
    const Row rows[] = {{1000, 997, -90},  {1000, 1999, -80}, {1000, 2999, -70}, {1000, 5000, -60},
                        {1000, 7993, -55}, {100, 41, -100},   {100, 233, -100},  {100, 997, -100},
                        {100, 1999, -100}, {100, 2999, -100}, {100, 5000, -85},  {100, 7993, -85}};
    for (const Row& r : rows) {
        std::printf("%5.0f mV %8.0f", r.mv, r.f0);
        for (double fs : {44100.0, 48000.0}) {
            k70m::AliasRow a;
            std::string err;
            check(k70m::aliasRow(plugin, fs, r.mv, r.f0, &a, &err), err);
            std::printf("  %7.1f (%4.1fV)", a.alias.dbc, a.peakVolts);
        }
        std::printf("  <= %4.0f\n", r.goal);
    }
}

void glideTable() {
    std::printf(
        "\nAutomatic reference: 110 Hz sine doubling three times (2 ms rises). Step: largest\n"
        "sample-to-sample step in the 100 ms after a doubling / the largest in the 50 ms before\n"
        "(goal <= 2.5). >5k: largest share of energy above 5 kHz in 10 ms windows, dB (goal <= -80).\n");
    std::printf("%-28s %8s %30s %30s\n", "mode", "fs", "step x1 / x2 / x3", ">5k dB x1 / x2 / x3 (steady)");
    struct Mode {
        const char* name;
        k70m::Params p;
    };
    // With the reference fixed, the third mode shows the same doublings without the automatic
    // reference at work, a baseline for reading the first mode.
    const Mode modes[] = {{"power amp on, auto ref", {{k70::P_POWER_AMP, 1.0}}},
                          {"power amp off, auto ref", {}},
                          {"power amp on, fixed ref", {{k70::P_POWER_AMP, 1.0}, {k70::P_REFERENCE, 1.0}}}};
    for (const Mode& m : modes)
        for (double fs : {44100.0, 48000.0}) {
            k70m::GlideFigures g;
            std::string err;
            check(k70m::glideFigures(plugin, fs, m.p, &g, &err), err);
            std::printf("%-28s %8.0f %9.2f %9.2f %9.2f   %7.1f %7.1f %7.1f (%6.1f)\n", m.name, fs,
                        g.stepRatio[0], g.stepRatio[1], g.stepRatio[2], g.hfDb[0], g.hfDb[1], g.hfDb[2],
                        g.steadyHfDb);
        }
}

// Every combination of the amplifier's switches, with a name.
struct Combo {
    std::string name;
    k70m::Params p;
};

// Counts through the switches with the last one changing fastest: 2 x 2 x 2 x 2 = 16 combinations,
// or 48 when the three pot tapers are included.
std::vector<Combo> switchCombos(bool taper) {
    std::vector<Combo> v;
    for (int ref = 0; ref < 2; ++ref)
        for (int pa = 0; pa < 2; ++pa)
            for (int spk = 0; spk < 2; ++spk)
                for (int jack = 0; jack < 2; ++jack)
                    for (int tp = 0; tp < (taper ? 3 : 1); ++tp) {
                        Combo c;
                        // The parts are padded to equal widths so that the names line up: "auto "
                        // is as long as "fixed", and " -  " as long as " amp". A full name reads
                        // "fixed amp spk LOW  taper 2".
                        c.name = std::string(ref ? "fixed" : "auto ") + (pa ? " amp" : " -  ") +
                                 (spk ? " spk" : " -  ") + (jack ? " LOW " : " HIGH") +
                                 (taper ? " taper " + std::to_string(tp) : "");
                        // All five ids are set even where the value is 0, so a combination does
                        // not rest on the defaults. Without the taper loop the taper is 0.
                        c.p = {{k70::P_REFERENCE, double(ref)},
                               {k70::P_POWER_AMP, double(pa)},
                               {k70::P_SPEAKER, double(spk)},
                               {k70::P_JACK, double(jack)},
                               {k70::P_TAPER, double(tp)}};
                        v.push_back(c);
                    }
    return v;
}

// Each line takes four renders, the 512-frame reference and the three other sizes, so 16
// combinations at two rates make 128 renders.
void blocksTable() {
    std::printf(
        "\nBlock size: largest difference between renders with blocks of 1, 64 and 4096 frames\n"
        "and 512 frames, dB re full scale (goal <= -120; -400: identical).\n");
    for (double fs : {44100.0, 48000.0})
        for (const Combo& c : switchCombos(false)) {
            // Has no value until blockSizeDb succeeds; on failure check ends the program, so the
            // printf below does not read it unset.
            double db;
            std::string err;
            check(k70m::blockSizeDb(plugin, fs, c.p, &db, &err), err);
            std::printf("%8.0f  %-28s %8.1f\n", fs, c.name.c_str(), db);
        }
}

void channelsTable() {
    std::printf(
        "\nChannels: largest |left - right| for the same signal on both inputs, from the first sample\n");
    double worst = 0.0;
    int n = 0;
    for (const Combo& c : switchCombos(true)) {
        double d;
        std::string err;
        check(k70m::channelDifference(plugin, 48000, c.p, &d, &err), err);
        // Only combinations that differ get a line of their own; with none, the table is just its
        // summary.
        if (d > 0) std::printf("  %-36s %g\n", c.name.c_str(), d);
        worst = std::max(worst, d);
        ++n;
    }
    std::printf("  %d switch combinations at 48 kHz: largest difference %g%s\n", n, worst,
                worst == 0.0 ? " (bit-identical)" : "");
}

// Runs 20 moves with the power amp off and on, except that the two moves of the amp itself run
// once: 38 renders, all at 48 kHz.
void controlsTable() {
    std::printf(
        "\nControls moved mid-signal (55 Hz string tone): energy above 5 kHz in 10 ms windows over\n"
        "the 300 ms after the move, dB above the louder steady sound before or after (goal <= 10).\n");
    struct Move {
        const char* name;
        clap_id id;
        double from, to;
    };
    const Move moves[] = {{"Volume 0 -> 10", k70::P_VOLUME, 0, 10},
                          {"Treble 0 -> 10", k70::P_TREBLE, 0, 10},
                          {"Middle 0 -> 10", k70::P_MIDDLE, 0, 10},
                          {"Bass 0 -> 10", k70::P_BASS, 0, 10},
                          {"Volume 10 -> 0", k70::P_VOLUME, 10, 0},
                          {"Treble 10 -> 0", k70::P_TREBLE, 10, 0},
                          {"EQ 60 Hz -5 -> +5", k70::P_EQ60, -5, 5},
                          {"EQ 150 Hz -5 -> +5", k70::P_EQ150, -5, 5},
                          {"EQ 320 Hz -5 -> +5", k70::P_EQ320, -5, 5},
                          {"EQ 640 Hz -5 -> +5", k70::P_EQ640, -5, 5},
                          {"EQ 1250 Hz +5 -> -5", k70::P_EQ1250, 5, -5},
                          {"Instrument level 1 -> 5000", k70::P_LEVEL, 1, 5000},
                          {"Output level -36 -> +24", k70::P_OUTPUT, -36, 24},
                          {"Output level 0 -> -6", k70::P_OUTPUT, 0, -6},
                          {"Input jack HIGH -> LOW", k70::P_JACK, 0, 1},
                          {"Pot taper Log 15 -> Linear", k70::P_TAPER, 0, 2},
                          {"Speaker off -> on", k70::P_SPEAKER, 0, 1},
                          {"Input reference auto -> fixed", k70::P_REFERENCE, 0, 1},
                          {"Power amp off -> on", k70::P_POWER_AMP, 0, 1},
                          {"Power amp on -> off", k70::P_POWER_AMP, 1, 0}};
    std::printf("%-32s %14s %14s\n", "move", "amp off", "amp on");
    for (const Move& m : moves) {
        std::printf("%-32s", m.name);
        for (double pa : {0.0, 1.0}) {
            // These rows move the amp switch themselves, so a second base setting would add
            // nothing. Their one figure stands in the first column, whatever its heading says, and
            // blanks of the same width fill the second.
            if (m.id == k70::P_POWER_AMP && pa > 0) {
                std::printf(" %14s", "");
                continue;
            }
            double db;
            std::string err;
            check(
                k70m::controlExcessDb(plugin, 48000, {{k70::P_POWER_AMP, pa}}, m.id, m.from, m.to, &db, &err),
                err);
            std::printf(" %14.1f", db);
        }
        std::printf("\n");
    }
}

// Each cell takes one playedCurve call, which renders four times; 12 lines of three rates make 144
// renders. The editor's curve is calculated from the same parameters, so a difference comes from
// the curve or the sound, not from the settings.
void plotTable() {
    std::printf(
        "\nPlot against played: largest |curve - measured| over the grid points up to 0.95 Nyquist,\n"
        "dB (goal <= 0.1). Measured with steady sines of 0.001 (every stage linear), re 1 kHz.\n");
    struct Tone {
        const char* name;
        k70m::Params p;
    };
    const Tone tones[] = {
        {"stock", k70m::stockTone()}, {"service", k70m::serviceTone()}, {"extreme", k70m::extremeTone()}};
    std::printf("%-10s %-18s %10s %10s %10s\n", "tone", "stages", "44.1 kHz", "48 kHz", "96 kHz");
    for (const Tone& t : tones)
        for (int pa = 0; pa < 2; ++pa)
            for (int spk = 0; spk < 2; ++spk) {
                k70m::Params p = t.p;
                p.push_back({k70::P_POWER_AMP, double(pa)});
                p.push_back({k70::P_SPEAKER, double(spk)});
                std::printf("%-10s %-18s", t.name,
                            (std::string(pa ? "amp" : "-") + (spk ? " + speaker" : "")).c_str());
                for (double fs : {44100.0, 48000.0, 96000.0}) {
                    std::vector<double> played, cur, svc;
                    std::string err;
                    check(k70m::playedCurve(plugin, fs, p, &played, &err), err);
                    // Starting values in order of parameter id, overridden below by what the tone
                    // and the switches name. analogResponse takes its defaults from PD instead, so
                    // a changed default has to be changed here too, and a parameter added at the
                    // end would start at 0 without a compiler error.
                    double v[k70::N_PARAMS] = {0, 5, 5, 5, 5, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0};
                    for (const auto& q : p) v[q.first] = q.second;
                    // cur has to follow the same frequency grid and 1 kHz reference as played,
                    // because the loop below pairs the two by index alone.
                    ygui::fillCurves(k70::settingFromParams(v), fs, cur, svc);
                    double worst = 0.0;
                    for (size_t i = 0; i < played.size(); ++i)
                        worst = std::max(worst, std::fabs(cur[i] - played[i]));
                    std::printf(" %10.4f", worst);
                }
                std::printf("\n");
            }
}

// Eight rates, four stage combinations and three tones mean 96 analogMatch calls, each with the
// four renders of playedCurve.
void analogTable() {
    std::printf(
        "\nAgainst the analog circuit: largest |played - analog| in dB per band, played measured\n"
        "with steady sines of 0.001 (every stage linear), analog from the netlist's AC analysis\n"
        "at each frequency and the stages' analog prototypes, both re 1 kHz. Each cell: the\n"
        "lowest-highest over the stock, service and bright settings. The two top bands only below\n"
        "0.46 fs.\n");
    std::printf("%-9s %-14s", "rate", "stages");
    for (int b = 0; b < k70m::N_ANALOG_BANDS; ++b) {
        char name[32];
        std::snprintf(name, sizeof name, "%g-%g Hz", k70m::ANALOG_BANDS[b], k70m::ANALOG_BANDS[b + 1]);
        std::printf(" %13s", name);
    }
    // The goals are five fixed texts, one per band, so they have to change together with
    // N_ANALOG_BANDS and the band edges.
    std::printf("\n%-24s %13s %13s %13s %13s %13s\n", "goal", "<= 0.1", "<= 0.1", "<= 0.5", "<= 1", "<= 3");
    const k70m::Params tones[] = {k70m::stockTone(), k70m::serviceTone(), k70m::brightTone()};
    for (double fs : {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0, 768000.0})
        for (int spk = 0; spk < 2; ++spk)
            for (int pa = 0; pa < 2; ++pa) {
                // The spread, over the three tones, of each tone's worst deviation: 0.02, 0.05 and
                // 0.03 dB print as 0.020-0.050.
                double lo[k70m::N_ANALOG_BANDS], hi[k70m::N_ANALOG_BANDS];
                bool present[k70m::N_ANALOG_BANDS] = {};
                for (int b = 0; b < k70m::N_ANALOG_BANDS; ++b) {
                    // lo starts far above a real deviation and hi at 0, the least an absolute
                    // deviation can be, so the first tone with points in the band sets both.
                    lo[b] = 1e9;
                    hi[b] = 0.0;
                }
                for (const k70m::Params& t : tones) {
                    k70m::Params p = t;
                    p.push_back({k70::P_POWER_AMP, double(pa)});
                    p.push_back({k70::P_SPEAKER, double(spk)});
                    k70m::AnalogMatch m;
                    std::string err;
                    check(k70m::analogMatch(plugin, fs, p, &m, &err), err);
                    for (int b = 0; b < k70m::N_ANALOG_BANDS; ++b) {
                        // A band without grid points still has worst at 0; letting it in would
                        // pull lo down to 0.
                        if (!m.present[b]) continue;
                        present[b] = true;
                        lo[b] = std::min(lo[b], m.worst[b]);
                        hi[b] = std::max(hi[b], m.worst[b]);
                    }
                }
                char rate[32];
                std::snprintf(rate, sizeof rate, "%g kHz", fs / 1000.0);
                std::printf("%-9s %-14s", rate,
                            (std::string(spk ? "speaker" : "-") + (pa ? " + amp" : "")).c_str());
                for (int b = 0; b < k70m::N_ANALOG_BANDS; ++b) {
                    char cell[32];
                    // With no points from the three tones, lo and hi still hold their starting
                    // values, so a dash is printed instead.
                    if (present[b]) std::snprintf(cell, sizeof cell, "%.3f-%.3f", lo[b], hi[b]);
                    else std::snprintf(cell, sizeof cell, "-");
                    std::printf(" %13s", cell);
                }
                std::printf("\n");
                // A line takes 12 renders, so it is pushed out as soon as it is done and progress
                // shows even when stdout goes to a file or pipe.
                std::fflush(stdout);
            }
}

}   // namespace

// Reads the arguments, checks the plug-in path, then runs the chosen tables in the fixed order
// below, whatever order they were named in. The set also drops repeated names.
int main(int argc, char** argv) {
    std::set<std::string> want;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A --plugin with nothing after it fails this test and ends as an unknown argument. Given
        // twice, the last path holds.
        if (a == "--plugin" && i + 1 < argc) plugin = argv[++i];
        else if (a == "-h" || a == "--help") {
            // Returns before the plug-in file is looked for, so the help text needs none.
            std::puts(
                "usage: k70-measure [--plugin PATH] [alias] [glide] [blocks] [channels] [controls] [plot] "
                "[analog]");
            return 0;
        } else if (a == "alias" || a == "glide" || a == "blocks" || a == "channels" || a == "controls" ||
                   a == "plot" || a == "analog")
            want.insert(a);
        else fail("unknown argument " + a);
    }
    struct stat st;
    // Checked once up front, so a wrong path stops the run before a heading is printed. stat shows
    // only that the path exists, not that it loads as a plug-in.
    if (stat(plugin.c_str(), &st) != 0) fail("no plug-in at " + plugin);
    auto on = [&](const char* t) { return want.empty() || want.count(t); };
    std::printf("k70-measure: %s\n", plugin.c_str());
    if (on("alias")) aliasTable();
    if (on("glide")) glideTable();
    if (on("blocks")) blocksTable();
    if (on("channels")) channelsTable();
    if (on("controls")) controlsTable();
    if (on("plot")) plotTable();
    if (on("analog")) analogTable();
    return 0;
}
