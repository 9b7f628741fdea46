// k70-bench-cpu: CPU cost of a CLAP plug-in (by default the Corvane K70-II) next to
// ZamTube, both stereo at 48 kHz in 256-frame blocks, in five cases: at rest with a
// signal playing; the treble control swept 0 -> 10 -> 0 every two seconds by a value
// event in every block; every tone control swept at once (the four pots and the five
// EQ sliders; for the other plug-in, all its continuous parameters); the power amp on;
// the power amp and the speaker on (both at rest; the other plug-in simply at rest).
// The cases at rest run with every swept control at the middle of its range (for the
// Corvane, its default tone), and each round of one begins with half a second left
// uncounted, in which what the sweeps before it set moving comes to rest.
// The two plug-ins run interleaved in one process, in alternating order, so that clock
// changes and other load on the machine hit both alike. Figures are thread CPU time
// spent inside process() divided by the audio time processed, in percent of one core.
//
//   k70-bench-cpu [--plugin PATH] [--other PATH] [--param NAME] [--other-param NAME]
//                 [--seconds S] [--rounds N] [--case NAME]
//
// --case runs one case only (its name as printed, "treble swept" say): for a profiler.
#include "chain.h"

#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#ifndef K70_DEFAULT_PLUGIN
#define K70_DEFAULT_PLUGIN "corvane-k70-ii.clap"
#endif

namespace {

const double RATE = 48000.0;
const uint32_t BLOCK = 256;
const double PI = 3.14159265358979323846;
const double SETTLE_S = 0.5;   // before each round of a case at rest, uncounted

[[noreturn]] void fail(const std::string& msg) {
    std::fprintf(stderr, "k70-bench-cpu: %s\n", msg.c_str());
    std::exit(1);
}

bool exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

double thread_cpu_s() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The parameter to automate: the given name, else "Treble", else the first whose
// name mentions treble, tone or high.
bool pick_param(const clh::Instance& in, const std::string& want, clh::ParamInfo* out) {
    if (!want.empty()) return clh::find_param(in, want, out);
    if (clh::find_param(in, "Treble", out)) return true;
    std::vector<clh::ParamInfo> ps = clh::param_list(in);
    for (const char* key : {"treble", "tone", "high"})
        for (const clh::ParamInfo& p : ps)
            if (lower(p.name).find(key) != std::string::npos && !(p.flags & CLAP_PARAM_IS_STEPPED)) {
                *out = p;
                return true;
            }
    return false;
}

// The cases, in the order printed.
enum Mode { REST, SWEEP_ONE, SWEEP_ALL, AMP, AMP_SPEAKER, N_MODES };
const char* const MODE_NAME[N_MODES] = {"at rest", "treble swept", "all tone swept", "power amp on",
                                        "amp+speaker on"};

struct Rig {
    std::string label;
    k70r::Chain chain;
    clh::ParamInfo param;                   // the one swept parameter
    std::vector<clh::ParamInfo> sweepAll;   // swept together
    std::vector<clh::ParamInfo> stages;     // switched on for AMP (first) and AMP_SPEAKER (both)
    uint64_t pos = 0;                       // frames fed so far (signal and sweep phase)
    double cpu[N_MODES] = {};               // seconds of CPU per mode
    double audio[N_MODES] = {};             // seconds of audio per mode
};

// A steady bass-like signal: 55 Hz with falling harmonics, about -12 dBFS peak, the
// right channel a little quieter and later in phase.
float signal(uint64_t i, int ch) {
    double t = double(i) / RATE;
    double ph = 2 * PI * 55.0 * t + (ch ? 0.3 : 0.0);
    double v = std::sin(ph) + 0.5 * std::sin(2 * ph) + 0.25 * std::sin(3 * ph) + 0.12 * std::sin(5 * ph);
    return float((ch ? 0.12 : 0.14) * v);
}

// The event lists of one block, built without allocation: value events in,
// everything out discarded. Only the plug-in's process() call is timed.
struct BlockEvents {
    static constexpr uint32_t MAX = 32;
    clap_event_param_value_t ev[MAX]{};
    uint32_t count = 0;
    clap_input_events_t in{};
    clap_output_events_t out{};
    void add(const clh::ParamInfo& p, double v) {
        if (count == MAX) return;
        clap_event_param_value_t& e = ev[count++];
        e.header = {sizeof e, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        e.param_id = p.id;
        e.cookie = p.cookie;
        e.note_id = e.port_index = e.channel = e.key = -1;
        e.value = v;
    }
};

uint32_t CLAP_ABI ev_size(const clap_input_events_t* l) {
    return static_cast<const BlockEvents*>(l->ctx)->count;
}
const clap_event_header_t* CLAP_ABI ev_get(const clap_input_events_t* l, uint32_t i) {
    const BlockEvents* b = static_cast<const BlockEvents*>(l->ctx);
    return i < b->count ? &b->ev[i].header : nullptr;
}
bool CLAP_ABI ev_push(const clap_output_events_t*, const clap_event_header_t*) { return true; }

// Runs `seconds` of audio through the rig in one mode. The first block sets the
// stage switches for the mode; the sweeps send a value event per parameter in every
// block, moving each through its range up and down over two seconds.
void run(Rig& r, double seconds, int mode, bool count) {
    k70r::Chain& c = r.chain;
    const uint64_t blocks = uint64_t(seconds * RATE / BLOCK);
    BlockEvents be;
    be.in = {&be, ev_size, ev_get};
    be.out = {&be, ev_push};

    // Host buffers per instance, fixed for the whole run.
    const size_t n = c.inst.size();
    std::vector<std::vector<float*>> ip(n), op(n);
    std::vector<clap_audio_buffer_t> ib(n), ob(n);
    for (size_t g = 0; g < n; ++g) {
        for (uint32_t k = 0; k < c.in_ch; ++k) ip[g].push_back(c.in[g * c.in_ch + k].data());
        for (uint32_t k = 0; k < c.out_ch; ++k) op[g].push_back(c.out[g * c.out_ch + k].data());
        ib[g] = {ip[g].data(), nullptr, c.in_ch, 0, 0};
        ob[g] = {op[g].data(), nullptr, c.out_ch, 0, 0};
    }
    for (uint64_t b = 0; b < blocks; ++b) {
        // Channel k of the file: instance k for mono instances, channel k of one
        // stereo instance otherwise.
        for (size_t k = 0; k < c.in.size(); ++k) {
            int ch = int(c.in_ch == 1 ? k : k % c.in_ch) & 1;
            for (uint32_t f = 0; f < BLOCK; ++f) c.in[k][f] = signal(r.pos + f, ch);
        }
        be.count = 0;
        if (b == 0)
            for (size_t k = 0; k < r.stages.size(); ++k)
                be.add(r.stages[k], (mode == AMP && k == 0) || mode == AMP_SPEAKER ? 1.0 : 0.0);
        if (b == 0 && mode != SWEEP_ONE && mode != SWEEP_ALL) {
            // At rest with every swept control at the middle of its range.
            be.add(r.param, r.param.min + 0.5 * (r.param.max - r.param.min));
            for (const clh::ParamInfo& p : r.sweepAll) be.add(p, p.min + 0.5 * (p.max - p.min));
        }
        const double ph = std::fmod(double(r.pos) / (2.0 * RATE), 1.0);
        const double tri = ph < 0.5 ? 2 * ph : 2 - 2 * ph;
        if (mode == SWEEP_ONE) be.add(r.param, r.param.min + tri * (r.param.max - r.param.min));
        if (mode == SWEEP_ALL)
            for (const clh::ParamInfo& p : r.sweepAll) be.add(p, p.min + tri * (p.max - p.min));
        double cpu = 0;
        for (size_t g = 0; g < n; ++g) {
            clh::Instance& in = *c.inst[g];
            clap_process_t p{};
            p.steady_time = in.steady_time;
            p.frames_count = BLOCK;
            p.audio_inputs = &ib[g];
            p.audio_outputs = &ob[g];
            p.audio_inputs_count = 1;
            p.audio_outputs_count = 1;
            p.in_events = &be.in;
            p.out_events = &be.out;
            double t0 = thread_cpu_s();
            in.plugin->process(in.plugin, &p);
            cpu += thread_cpu_s() - t0;
            in.steady_time += BLOCK;
        }
        r.pos += BLOCK;
        if (count) {
            r.cpu[mode] += cpu;
            r.audio[mode] += BLOCK / RATE;
        }
    }
}

void open_rig(Rig& r, const std::string& path, const std::string& pname) {
    std::string err;
    clh::ModulePtr m = clh::load_module(path, &err);
    if (!m) fail(err);
    k70r::ChainSetup s;
    s.file_channels = 2;
    s.sample_rate = RATE;
    s.block = BLOCK;
    if (!k70r::open_chain(r.chain, m, s, &err)) fail(path + ": " + err);
    if (!pick_param(*r.chain.inst[0], pname, &r.param))
        fail(path + ": no parameter " + (pname.empty() ? "like Treble" : "'" + pname + "'") +
             " to automate (use --param / --other-param)");
    r.label = r.chain.inst[0]->plugin->desc->name;
    // Every tone control: the pots and sliders by name where the plug-in has them,
    // otherwise every continuous parameter. The stage switches where there are some.
    const clh::Instance& in = *r.chain.inst[0];
    for (const char* name : {"Volume", "Treble", "Middle", "Bass", "EQ 60 Hz", "EQ 150 Hz", "EQ 320 Hz",
                             "EQ 640 Hz", "EQ 1250 Hz"}) {
        clh::ParamInfo p;
        if (clh::find_param(in, name, &p) && p.name == name) r.sweepAll.push_back(p);
    }
    if (r.sweepAll.size() < 9) {
        // As many as a block's events hold besides the two stage switches and the one
        // swept parameter.
        r.sweepAll.clear();
        for (const clh::ParamInfo& p : clh::param_list(in))
            if (!(p.flags & CLAP_PARAM_IS_STEPPED) && r.sweepAll.size() < BlockEvents::MAX - 3)
                r.sweepAll.push_back(p);
    }
    for (const char* name :
         {"Power amp (MA board, clipping at 42 V)", "Speaker (15\" DK290, Vantor-size vented box)"}) {
        clh::ParamInfo p;
        if (clh::find_param(in, name, &p)) r.stages.push_back(p);
    }
    std::printf("%-26s %s\n%-26s %zu %s instance%s, automating \"%s\" (%g..%g)\n", r.label.c_str(),
                path.c_str(), "", r.chain.inst.size(), r.chain.in_ch == 1 ? "mono" : "stereo",
                r.chain.inst.size() > 1 ? "s" : "", r.param.name.c_str(), r.param.min, r.param.max);
}

}   // namespace

int main(int argc, char** argv) {
    std::string a_path, b_path = "/usr/lib/clap/ZamTube.clap", a_param, b_param;
    double seconds = 1.0;
    int rounds = 10;
    int only = -1;   // the one case to run, or -1 for all
    for (int i = 1; i < argc; ++i) {
        std::string k = argv[i];
        auto val = [&]() -> std::string {
            if (i + 1 >= argc) fail(k + " needs a value");
            return argv[++i];
        };
        if (k == "--plugin") a_path = val();
        else if (k == "--other") b_path = val();
        else if (k == "--param") a_param = val();
        else if (k == "--other-param") b_param = val();
        else if (k == "--seconds") seconds = std::atof(val().c_str());
        else if (k == "--rounds") rounds = std::atoi(val().c_str());
        else if (k == "--case") {
            const std::string name = val();
            for (int m = 0; m < N_MODES; ++m)
                if (name == MODE_NAME[m]) only = m;
            if (only < 0) fail("no case '" + name + "'");
        } else if (k == "-h" || k == "--help") {
            std::puts(
                "usage: k70-bench-cpu [--plugin PATH] [--other PATH] [--param NAME] "
                "[--other-param NAME] [--seconds S per round] [--rounds N] [--case NAME]");
            return 0;
        } else fail("unknown option " + k);
    }
    if (seconds <= 0 || rounds < 1) fail("--seconds and --rounds must be positive");
    if (a_path.empty()) {
        const char* home = std::getenv("HOME");
        std::string installed = home ? std::string(home) + "/.clap/corvane-k70-ii.clap" : "";
        a_path = !installed.empty() && exists(installed) ? installed : K70_DEFAULT_PLUGIN;
    }

    std::printf(
        "k70-bench-cpu: %.0f Hz, stereo, %u-frame blocks, %d rounds of %.2f s per figure, "
        "interleaved\n",
        RATE, BLOCK, rounds, seconds);
    Rig a, b;
    open_rig(a, a_path, a_param);
    open_rig(b, b_path, b_param);

    for (Rig* r : {&a, &b}) run(*r, 0.5, 0, false);   // warm caches and smoothers
    for (int round = 0; round < rounds; ++round)
        for (int mode = 0; mode < N_MODES; ++mode) {
            if (only >= 0 && mode != only) continue;
            Rig* first = round % 2 ? &b : &a;
            Rig* second = round % 2 ? &a : &b;
            for (Rig* r : {first, second}) {
                // The cases at rest are measured at rest: what the sweeps before them
                // left moving (a glide, a slower form rebuilt for the new setting) has
                // half a second to settle first, uncounted.
                if (mode != SWEEP_ONE && mode != SWEEP_ALL) run(*r, SETTLE_S, mode, false);
                run(*r, seconds, mode, true);
            }
        }

    auto pct = [](const Rig& r, int m) { return r.audio[m] > 0 ? 100.0 * r.cpu[m] / r.audio[m] : NAN; };
    std::printf("\n%% of one core (thread CPU time / audio time)\n%-26s", "");
    for (int m = 0; m < N_MODES; ++m) std::printf(" %15s", MODE_NAME[m]);
    std::printf("\n");
    for (const Rig* r : {&a, &b}) {
        std::printf("%-26s", r->label.c_str());
        for (int m = 0; m < N_MODES; ++m) std::printf(" %14.3f%%", pct(*r, m));
        std::printf("\n");
    }
    std::printf("%-26s", "ratio (first/second)");
    for (int m = 0; m < N_MODES; ++m) std::printf(" %15.3f", pct(a, m) / pct(b, m));
    std::printf("\n");
    k70r::close_chain(a.chain);
    k70r::close_chain(b.chain);
    return 0;
}
