// k70-render: runs an audio file (or a built-in bass phrase) through a CLAP plug-in,
// by default the Corvane K70-II, and writes the result.
//
//   k70-render [options] IN OUT          process IN into OUT
//   k70-render [options] --demo OUT      process the built-in bass phrase into OUT
//   k70-render [--plugin PATH] --list    list the plug-in's parameters
//   k70-render [--plugin PATH] --list-presets   list the plug-in's factory presets
//
// Every error is one line on stderr and a non-zero exit; the input is never written.
#include "audio_file.h"
#include "chain.h"
#include "demo_phrase.h"
#include "levels.h"
#include "param_set.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#ifndef K70_DEFAULT_PLUGIN
#define K70_DEFAULT_PLUGIN "corvane-k70-ii.clap"
#endif
#ifndef K70_INSTALLED_PLUGIN
#define K70_INSTALLED_PLUGIN ""
#endif

namespace {

const char* USAGE =
    "usage: k70-render [options] IN OUT\n"
    "       k70-render [options] --demo OUT\n"
    "       k70-render [--plugin PATH] --list\n"
    "       k70-render [--plugin PATH] --list-presets\n"
    "options:\n"
    "  --plugin PATH       the .clap file (default: the Corvane K70-II plug-in)\n"
    "  --set NAME=VALUE    set a parameter by name or id; VALUE is a number or a text\n"
    "                      such as a choice name (repeatable)\n"
    "  --state-in FILE     load a saved plug-in state before the --set values\n"
    "  --preset NAME       load one of the plug-in's presets (by name or load key) after\n"
    "                      --state-in and before the --set values\n"
    "  --state-out FILE    save the plug-in state after rendering\n"
    "  --block N           frames per process call (default 512)\n"
    "  --stereo            with --demo: write the phrase in stereo\n"
    "  --quiet             no summary\n";

struct Options {
    std::string plugin;
    std::vector<std::string> sets;
    std::string state_in, state_out;
    std::string preset;
    uint32_t block = 512;
    bool list = false, list_presets = false, quiet = false, stereo = false;
    std::string demo_out;
    std::vector<std::string> files;
};

[[noreturn]] void fail(const std::string& msg, int code = 1) {
    std::fprintf(stderr, "k70-render: %s\n", msg.c_str());
    std::exit(code);
}

bool exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

std::string default_plugin() {
    if (exists(K70_DEFAULT_PLUGIN)) return K70_DEFAULT_PLUGIN;
    if (const char* home = std::getenv("HOME")) {
        std::string p = std::string(home) + "/.clap/corvane-k70-ii.clap";
        if (exists(p)) return p;
    }
    if (*K70_INSTALLED_PLUGIN && exists(K70_INSTALLED_PLUGIN)) return K70_INSTALLED_PLUGIN;
    return K70_DEFAULT_PLUGIN;
}

Options parse(int argc, char** argv) {
    Options o;
    auto need = [&](int& i) -> std::string {
        if (i + 1 >= argc) fail(std::string(argv[i]) + " needs a value", 2);
        return argv[++i];
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--plugin") o.plugin = need(i);
        else if (a == "--set") o.sets.push_back(need(i));
        else if (a == "--state-in") o.state_in = need(i);
        else if (a == "--state-out") o.state_out = need(i);
        else if (a == "--preset") o.preset = need(i);
        else if (a == "--demo") o.demo_out = need(i);
        else if (a == "--block") {
            std::string v = need(i);
            char* end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            if (*end || n < 1 || n > 65536) fail("--block must be a number from 1 to 65536", 2);
            o.block = uint32_t(n);
        } else if (a == "--list") o.list = true;
        else if (a == "--list-presets") o.list_presets = true;
        else if (a == "--quiet") o.quiet = true;
        else if (a == "--stereo") o.stereo = true;
        else if (a == "-h" || a == "--help") {
            std::fputs(USAGE, stdout);
            std::exit(0);
        } else if (a.size() > 1 && a[0] == '-') fail("unknown option " + a + " (see --help)", 2);
        else o.files.push_back(a);
    }
    if (o.plugin.empty()) o.plugin = default_plugin();
    if (o.list || o.list_presets) return o;
    if (!o.demo_out.empty()) {
        if (!o.files.empty()) fail("--demo takes no input file", 2);
    } else if (o.files.size() != 2) {
        fail("need an input and an output file (see --help)", 2);
    }
    return o;
}

void list_params(const clh::Instance& in) {
    const clap_plugin_descriptor_t* d = in.plugin->desc;
    std::printf("%s (%s) %s\n", d->name ? d->name : "?", d->id, d->version ? d->version : "");
    std::printf("%5s  %-44s %10s %10s %10s  %s\n", "id", "name", "min", "max", "default", "default text");
    for (const clh::ParamInfo& p : clh::param_list(in)) {
        std::string t;
        clh::value_to_text(in, p.id, p.def, &t);
        std::printf("%5u  %-44s %10g %10g %10g  %s\n", p.id, p.name.c_str(), p.min, p.max, p.def, t.c_str());
    }
}

void list_presets(const clh::Module& m) {
    clh::PresetCrawl crawl;
    if (!clh::crawl_presets(m, &crawl)) fail("the plug-in has no presets");
    for (const std::string& e : crawl.errors) std::fprintf(stderr, "k70-render: %s\n", e.c_str());
    size_t w = 4;
    for (const clh::PresetInfo& p : crawl.presets) w = std::max(w, p.name.size());
    for (const clh::PresetInfo& p : crawl.presets) {
        std::string tags;
        for (const std::string& f : p.features) tags += (tags.empty() ? "" : ", ") + f;
        std::printf("%-*s  %s\n%*s  (%s; load key %s)\n", int(w), p.name.c_str(), p.description.c_str(),
                    int(w), "", tags.c_str(), p.load_key.c_str());
    }
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) fail("cannot read state file " + path + ": " + std::strerror(errno));
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Where the audio comes from: a file or the built-in phrase.
struct Source {
    SNDFILE* sf = nullptr;
    std::vector<float> mem;   // interleaved
    size_t pos = 0;
    uint32_t channels = 1;

    uint32_t read(float* dst, uint32_t frames) {
        if (sf) return uint32_t(sf_readf_float(sf, dst, frames));
        size_t n = std::min<size_t>(frames, (mem.size() - pos) / channels);
        std::memcpy(dst, mem.data() + pos, n * channels * sizeof(float));
        pos += n * channels;
        return uint32_t(n);
    }
};

void progress(uint64_t done, uint64_t total, int* shown) {
    int pct = total ? int(done * 100 / total) : 100;
    if (pct == *shown) return;
    *shown = pct;
    const int w = 40;
    int fill = pct * w / 100;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", fill, "########################################", w - fill, "",
                 pct);
    if (pct == 100) std::fputc('\n', stderr);
    std::fflush(stderr);
}

void print_levels(const char* what, const k70r::Levels& l) {
    char p[32], r[32];
    std::printf("%-7s peak %s, RMS %s%s\n", what, k70r::format_dbfs(l.peak, p, sizeof p),
                k70r::format_dbfs(k70r::rms(l), r, sizeof r),
                l.finite ? "" : " (non-finite samples left out)");
}

}   // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);

    std::string err;
    clh::ModulePtr mod = clh::load_module(o.plugin, &err);
    if (!mod) fail(err);
    clh::InstancePtr probe = clh::create_instance(mod, "", {}, &err);
    if (!probe) fail("cannot create the plug-in in " + o.plugin + ": " + err);
    if (o.list) {
        list_params(*probe);
        return 0;
    }
    if (o.list_presets) {
        list_presets(*mod);
        return 0;
    }
    if (!o.preset.empty() && !clh::load_preset_by_name(*probe, o.preset, &err)) fail(err);

    std::vector<k70r::ParamAssign> params;
    for (const std::string& s : o.sets) {
        k70r::ParamAssign a;
        if (!k70r::resolve_assignment(*probe, s, &a, &err)) fail(err);
        params.push_back(a);
    }
    probe.reset();
    std::string state;
    if (!o.state_in.empty()) state = read_file(o.state_in);

    // The input.
    Source src;
    SF_INFO info{};
    std::string in_path = o.demo_out.empty() ? o.files[0] : std::string();
    std::string out_path = o.demo_out.empty() ? o.files[1] : o.demo_out;
    double rate = 48000;
    uint64_t total = 0;
    if (!in_path.empty()) {
        if (!exists(in_path)) fail("input file " + in_path + " does not exist");
        if (in_path == out_path || k70r::same_file(in_path, out_path))
            fail("the output file is the input file: " + out_path);
        src.sf = sf_open(in_path.c_str(), SFM_READ, &info);
        if (!src.sf) fail("cannot read " + in_path + ": " + sf_strerror(nullptr));
        src.channels = uint32_t(info.channels);
        rate = info.samplerate;
        total = info.frames > 0 ? uint64_t(info.frames) : 0;
    } else {
        std::vector<float> mono = k70r::demo_phrase(rate);
        src.channels = o.stereo ? 2 : 1;
        src.mem.resize(mono.size() * src.channels);
        for (size_t i = 0; i < mono.size(); ++i)
            for (uint32_t c = 0; c < src.channels; ++c) src.mem[i * src.channels + c] = mono[i];
        total = mono.size();
    }
    if (!o.state_out.empty() && !in_path.empty() &&
        (o.state_out == in_path || k70r::same_file(in_path, o.state_out)))
        fail("the state output file is the input file: " + o.state_out);

    // The demo keeps float samples so that an amp driven past 0 dBFS is not clipped.
    int fmt = k70r::output_format(out_path, src.sf ? info.format : SF_FORMAT_FLOAT);
    if (!fmt)
        fail("unknown output file type: " + out_path + " (use .wav, .flac, .aiff, .ogg, .caf, .w64 or .au)");

    k70r::ChainSetup cs;
    cs.file_channels = src.channels;
    cs.sample_rate = rate;
    cs.block = o.block;
    cs.params = params;
    cs.state = o.state_in.empty() ? nullptr : &state;
    cs.preset = o.preset;
    k70r::Chain chain;
    if (!k70r::open_chain(chain, mod, cs, &err)) fail(err);

    // Write to a temporary file beside the output; rename it when everything worked.
    std::string tmp = out_path + ".part" + std::to_string(getpid());
    SF_INFO oi{};
    oi.samplerate = int(rate);
    oi.channels = int(src.channels);
    oi.format = fmt;
    SNDFILE* out = sf_open(tmp.c_str(), SFM_WRITE, &oi);
    if (!out) fail("cannot write " + out_path + ": " + sf_strerror(nullptr));
    sf_command(out, SFC_SET_CLIPPING, nullptr, SF_TRUE);

    const bool show = isatty(STDERR_FILENO) && total > uint64_t(10 * rate);
    int shown = -1;
    std::vector<float> ib(size_t(o.block) * src.channels), ob(ib.size());
    k70r::Levels lin, lout;
    uint64_t done = 0;
    bool ok = true;
    // The plug-in's latency is compensated: its first `latency` output frames are dropped
    // and as many frames of silence follow the input, so the file lines up with the input.
    const uint32_t latency = clh::latency(*chain.inst[0]);
    uint64_t skip = latency, tail = latency;
    for (;;) {
        uint32_t n = src.read(ib.data(), o.block);
        const bool padding = n == 0;
        if (padding) {
            if (tail == 0) break;
            n = uint32_t(std::min<uint64_t>(o.block, tail));
            std::fill(ib.begin(), ib.end(), 0.0f);
            tail -= n;
        }
        ok = k70r::run_block(chain, ib.data(), ob.data(), n) && ok;
        if (!padding) k70r::add_samples(lin, ib.data(), uint64_t(n) * src.channels);
        const uint32_t drop = uint32_t(std::min<uint64_t>(skip, n));
        skip -= drop;
        const uint32_t keep = n - drop;
        const float* first = ob.data() + size_t(drop) * src.channels;
        k70r::add_samples(lout, first, uint64_t(keep) * src.channels);
        if (keep > 0 && sf_writef_float(out, first, keep) != keep) {
            std::string why = sf_strerror(out);
            sf_close(out);
            std::remove(tmp.c_str());
            fail("cannot write " + out_path + ": " + why);
        }
        if (!padding) done += n;
        if (show) progress(done, total, &shown);
    }
    if (src.sf) sf_close(src.sf);
    if (!ok) {
        sf_close(out);
        std::remove(tmp.c_str());
        fail("the plug-in reported a processing error; nothing was written");
    }
    if (sf_close(out) != 0 || std::rename(tmp.c_str(), out_path.c_str()) != 0) {
        std::remove(tmp.c_str());
        fail("cannot write " + out_path + ": " + std::strerror(errno));
    }

    if (!o.state_out.empty()) {
        std::string s;
        if (!clh::save_state(*chain.inst[0], &s))
            fail(chain.inst[0]->state ? "the plug-in failed to save its state"
                                      : "the plug-in has no state support");
        std::ofstream f(o.state_out, std::ios::binary);
        if (!(f << s) || !f.flush()) fail("cannot write state file " + o.state_out);
    }
    k70r::close_chain(chain);

    if (!o.quiet) {
        std::printf("%s -> %s (%u ch, %.0f Hz, %.2f s, %s)\n",
                    in_path.empty() ? "demo phrase" : in_path.c_str(), out_path.c_str(), src.channels, rate,
                    double(done) / rate, chain.inst[0]->plugin->desc->name);
        if (!o.preset.empty()) std::printf("preset  %s\n", o.preset.c_str());
        for (const k70r::ParamAssign& a : params) {
            std::string t;
            clh::value_to_text(*chain.inst[0], a.id, a.value, &t);
            std::printf("set     %s = %s\n", a.name.c_str(), t.c_str());
        }
        print_levels("input:", lin);
        print_levels("output:", lout);
        if (latency > 0) std::printf("latency: %u samples, compensated\n", latency);
        if (lout.peak > 1.0 && (fmt & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT &&
            (fmt & SF_FORMAT_SUBMASK) != SF_FORMAT_DOUBLE)
            std::printf("note: the output exceeds 0 dBFS and was clipped in the file\n");
    }
    return 0;
}
