// k70-preset-figures: the figures the factory presets are tuned by. For the default setting
// and each preset it prints
//   - the level of the built-in bass phrase rendered through the plug-in: loudness (LUFS,
//     K-weighted as a loudness meter reads it) and RMS, each with its difference to the
//     default setting's, and the output peak;
//   - the peak voltage the power amplifier reaches on the phrase (it clips softly from
//     38 V towards 42 V), when the preset switches it on;
//   - the small-signal response of the whole chain at a row of frequencies (board, input
//     jack, power-amp gain, speaker and output level), in dB.
//
//   k70-preset-figures [--plugin PATH]           the plug-in's own presets, as a host finds them
//   k70-preset-figures [--plugin PATH] FILE...   state files, e.g. assets/presets/*.preset
//
// A tool that prints, not a test: the figures are for the eye.
#include "chain.h"
#include "demo_phrase.h"
#include "levels.h"
#include "loudness.h"

#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "aor/ac.h"
#include "model/board.h"
#include "model/outstage.h"
#include "model/param_ids.h"
#include "model/settings.h"
#include "model/ycore.h"

#ifndef K70_DEFAULT_PLUGIN
#define K70_DEFAULT_PLUGIN "corvane-k70-ii.clap"
#endif

namespace {

constexpr double FS = 48000.0;
constexpr uint32_t BLOCK = 512;
const double FREQS[] = {40, 60, 100, 150, 250, 500, 640, 1000, 2000, 3000, 5000};

[[noreturn]] void fail(const std::string& msg) {
    std::fprintf(stderr, "k70-preset-figures: %s\n", msg.c_str());
    std::exit(1);
}

struct Figures {
    double lufs = 0, rms = 0, peak = 0;   // output, dB (LUFS, dBFS, dBFS)
    double paPeakV = 0;                   // power-amp voltage peak, 0 when it is off
    double response[sizeof FREQS / sizeof *FREQS] = {};
};

std::complex<double> protoAt(const k70::Proto& p, double f) {
    const std::complex<double> s(0.0, 2.0 * M_PI * f);
    std::complex<double> num = 0, den = 0, sk = 1;
    for (int k = 0; k <= p.order; ++k, sk *= s) {
        num += p.num[k] * sk;
        den += p.den[k] * sk;
    }
    return num / den;
}

// The chain's small-signal gain at f for parameter values p, with the input reference at
// the phrase's peak (the automatic reference after the first loud note).
double chainDb(const double* p, double f, double phrasePeak) {
    const k70::YSetting S = k70::settingFromParams(p);
    const aor::LinNet net = k70::netY(k70::stockParts(), S, FS);
    double h = std::abs(aor::responseAt(net, f, "o")) * S.jack;
    if (S.powerAmp) {
        // Volts into the amplifier per full-scale unit, its gain and coupling, back to
        // full scale (model/outstage.h).
        const double volts = S.level / phrasePeak * k70::AMP_DRIVE;
        h *= volts * std::abs(protoAt(k70::ampEqProto(), f) * protoAt(k70::ampHpProto(), f)) /
             k70::AMP_FULL_SCALE_V;
    }
    if (S.speaker)
        h *= std::abs(protoAt(k70::boxHpProto(), f) * protoAt(k70::coilLpProto(), f) *
                      protoAt(k70::coneLpProto(), f));
    return 20.0 * std::log10(h) + p[k70::P_OUTPUT];
}

// The largest power-amp voltage the phrase drives the model to, for parameter values p.
double paPeakVolts(const double* p, const std::vector<float>& phrase, double phrasePeak) {
    k70::YSetting S = k70::settingFromParams(p);
    if (!S.powerAmp) return 0.0;
    k70::YCore core(FS);
    core.setTarget(k70::stockParts(), S);
    core.tgt.level = S.level / phrasePeak;
    std::vector<float> buf(phrase);
    for (size_t i = 0; i < buf.size(); i += BLOCK)
        core.block(buf.data() + i, int(std::min<size_t>(BLOCK, buf.size() - i)));
    return core.paPeak;
}

Figures measure(const clh::ModulePtr& mod, const std::string* state, const std::string& preset,
                const std::vector<float>& phrase, double phrasePeak) {
    k70r::ChainSetup cs;
    cs.file_channels = 1;
    cs.sample_rate = FS;
    cs.block = BLOCK;
    cs.state = state;
    cs.preset = preset;
    k70r::Chain chain;
    std::string err;
    if (!k70r::open_chain(chain, mod, cs, &err)) fail(err);
    double p[k70::N_PARAMS];
    for (int i = 0; i < k70::N_PARAMS; ++i)
        if (!clh::param_value(*chain.inst[0], clap_id(i), &p[i]))
            fail("the plug-in has no parameter " + std::to_string(i));

    std::vector<float> out(BLOCK);
    k70r::Levels lv;
    k70r::Loudness ld(FS);
    for (size_t i = 0; i < phrase.size(); i += BLOCK) {
        const uint32_t n = uint32_t(std::min<size_t>(BLOCK, phrase.size() - i));
        if (!k70r::run_block(chain, phrase.data() + i, out.data(), n))
            fail("the plug-in reported a processing error");
        k70r::add_samples(lv, out.data(), n);
        ld.add(out.data(), n);
    }
    k70r::close_chain(chain);

    Figures f;
    f.lufs = ld.lufs();
    f.rms = k70r::to_dbfs(k70r::rms(lv));
    f.peak = k70r::to_dbfs(lv.peak);
    f.paPeakV = paPeakVolts(p, phrase, phrasePeak);
    for (size_t k = 0; k < sizeof FREQS / sizeof *FREQS; ++k)
        f.response[k] = chainDb(p, FREQS[k], phrasePeak);
    return f;
}

void header() {
    std::printf("%-22s %7s %6s %7s %6s %6s %6s |", "setting", "LUFS", "dL", "RMS", "dRMS", "peak", "PA V");
    for (double f : FREQS) {
        if (f >= 1000) std::printf(" %4.0fk", f / 1000);
        else std::printf(" %5.0f", f);
    }
    std::printf("   (response, dB)\n");
}

void row(const std::string& name, const Figures& f, const Figures& ref) {
    char pa[16] = "-";
    if (f.paPeakV > 0) std::snprintf(pa, sizeof pa, "%.1f", f.paPeakV);
    std::printf("%-22.22s %7.1f %+6.1f %7.1f %+6.1f %6.1f %6s |", name.c_str(), f.lufs, f.lufs - ref.lufs,
                f.rms, f.rms - ref.rms, f.peak, pa);
    for (double r : f.response) std::printf(" %5.1f", r);
    std::printf("\n");
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}   // namespace

int main(int argc, char** argv) {
    std::string plugin = K70_DEFAULT_PLUGIN;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--plugin" && i + 1 < argc) plugin = argv[++i];
        else if (a == "-h" || a == "--help") {
            std::puts("usage: k70-preset-figures [--plugin PATH] [STATE-FILE...]");
            return 0;
        } else files.push_back(a);
    }
    std::string err;
    clh::ModulePtr mod = clh::load_module(plugin, &err);
    if (!mod) fail(err);

    const std::vector<float> phrase = k70r::demo_phrase(FS);
    double phrasePeak = 0;
    for (float x : phrase) phrasePeak = std::max(phrasePeak, double(std::fabs(x)));

    std::printf("The built-in bass phrase (peak %.1f dBFS) through %s at %.0f Hz.\n",
                k70r::to_dbfs(phrasePeak), plugin.c_str(), FS);
    header();
    const Figures def = measure(mod, nullptr, "", phrase, phrasePeak);
    row("(default setting)", def, def);
    if (files.empty()) {
        clh::PresetCrawl crawl;
        if (!clh::crawl_presets(*mod, &crawl)) fail("the plug-in has no presets");
        for (const std::string& e : crawl.errors) std::fprintf(stderr, "k70-preset-figures: %s\n", e.c_str());
        for (const clh::PresetInfo& p : crawl.presets)
            row(p.name, measure(mod, nullptr, p.load_key, phrase, phrasePeak), def);
    } else {
        for (const std::string& file : files) {
            const std::string text = readFile(file);
            std::string name = file.substr(file.find_last_of('/') + 1);
            row(name.substr(0, name.rfind('.')), measure(mod, &text, "", phrase, phrasePeak), def);
        }
    }
    return 0;
}
