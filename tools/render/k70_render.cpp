// k70-render: runs audio files (or a built-in bass phrase) through a CLAP plug-in, by
// default the Corvane K70-II, and writes the results.
//
//   k70-render [options] IN OUT          process IN into OUT
//   k70-render [options] -o DIR IN...    process every IN into DIR, in parallel
//   k70-render [options] --demo OUT      process the built-in bass phrase into OUT
//   k70-render [--plugin PATH] --list    list the plug-in's parameters
//   k70-render [--plugin PATH] --list-presets   list the plug-in's factory presets
//
// Every error is one line on stderr and a non-zero exit; no input is ever written, and
// every output is complete or absent (out_file.h).
#include "audio_file.h"
#include "batch.h"
#include "levels.h"
#include "out_file.h"
#include "param_set.h"
#include "progress.h"
#include "render_job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#ifndef K70_INSTALLED_PLUGIN
// A path without a leading slash is joined to this program's folder by default_plugin(): a program
// in /opt/k/bin looks for /opt/k/bin/../lib/clap/corvane-k70-ii.clap. A build can define an
// absolute path instead.
#define K70_INSTALLED_PLUGIN "../lib/clap/corvane-k70-ii.clap"
#endif

namespace {

const char* USAGE =
    "usage: k70-render [options] IN OUT\n"
    "       k70-render [options] -o DIR IN...\n"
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
    "  -o, --output-dir DIR  render every IN into DIR under its own name (DIR is made\n"
    "                      if missing); one line per file, exit status 1 if any failed\n"
    "  -j, --jobs N        with -o: render N files at once (default: one per core)\n"
    "  --format EXT        with -o: the output type (wav, flac, aiff, ogg, caf, w64, au;\n"
    "                      default: the input's own, or wav)\n"
    "  --quiet             no summary and no progress, only errors\n"
    "  --                  every argument after it is a file\n";

// An empty string means that the option was not given, so the code tests empty() rather than
// keeping separate flags. Which of demo_out and out_dir is filled decides the mode, and parse()
// makes sure that they are never both set when something is rendered.
struct Options {
    std::string plugin;
    std::vector<std::string> sets;
    std::string state_in, state_out;
    std::string preset;
    uint32_t block = 512;
    bool list = false, list_presets = false, quiet = false, stereo = false;
    std::string demo_out;
    std::string out_dir;   // -o: batch mode
    unsigned jobs = 0;     // 0: one per core
    std::string format;    // --format
    std::vector<std::string> files;
};

// Exit status 2 marks a wrong command line, 1 a failure while doing the work. Since this never
// returns, callers need no return after it; default_plugin() ends with such a call.
[[noreturn]] void fail(const std::string& msg, int code = 1) {
    std::fprintf(stderr, "k70-render: %s\n", msg.c_str());
    std::exit(code);
}

// stat() follows links, so a link whose target is gone counts as missing, while a folder counts as
// present.
bool exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

// The folder of this program (resolved through links), "" if unknown.
std::string own_folder() {
    char buf[4096];
    // readlink() does not end the text with a zero byte, so the string is built from the returned
    // length.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    std::string p(buf, size_t(n));
    // Cuts the last component: /usr/bin/k70-render gives /usr/bin.
    return p.substr(0, p.rfind('/'));
}

// The plug-in this program goes with: beside it in the build tree, then where its own
// installation put the plug-in (K70_INSTALLED_PLUGIN: absolute, or relative to this
// program's folder), then the user's and the system's CLAP folders.
std::string default_plugin() {
    const std::string here = own_folder();
    // The order is the priority, since the first path that exists wins. A plug-in in the build
    // tree therefore hides an installed one.
    std::vector<std::string> tries;
    if (!here.empty()) tries.push_back(here + "/../plugin/corvane-k70-ii.clap");
    const std::string installed = K70_INSTALLED_PLUGIN;
    // A relative installed path is usable only when the program's own folder is known; otherwise
    // it is skipped rather than resolved against the current folder.
    if (!installed.empty() && installed[0] == '/') tries.push_back(installed);
    else if (!here.empty()) tries.push_back(here + "/" + installed);
    if (const char* home = std::getenv("HOME"))
        tries.push_back(std::string(home) + "/.clap/corvane-k70-ii.clap");
    tries.push_back("/usr/lib/clap/corvane-k70-ii.clap");
    for (const std::string& p : tries)
        if (exists(p)) return p;
    fail("the Corvane K70-II plug-in is not installed here; give its .clap file with --plugin PATH");
}

// Reads the arguments in one pass, then checks the combination. Errors in the command line end the
// program here, before the plug-in is loaded or an output is touched. A repeated option keeps its
// last value, except --set, which collects them all in order.
Options parse(int argc, char** argv) {
    Options o;
    // Takes i by reference and moves it on, so the loop does not see the value again as an
    // argument of its own. A value may begin with a dash: it is taken as it stands.
    auto need = [&](int& i) -> std::string {
        if (i + 1 >= argc) fail(std::string(argv[i]) + " needs a value", 2);
        return argv[++i];
    };
    bool options = true;   // until "--": after it every argument is a file
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An empty argument and a lone "-" count as file names, not as options.
        if (!options || a.empty() || a[0] != '-' || a == "-") {
            o.files.push_back(a);
            continue;
        }
        if (a == "--") options = false;
        else if (a == "--plugin") o.plugin = need(i);
        else if (a == "--set") o.sets.push_back(need(i));
        else if (a == "--state-in") o.state_in = need(i);
        else if (a == "--state-out") o.state_out = need(i);
        else if (a == "--preset") o.preset = need(i);
        else if (a == "--demo") o.demo_out = need(i);
        else if (a == "-o" || a == "--output-dir") o.out_dir = need(i);
        else if (a == "--format") o.format = need(i);
        else if (a == "-j" || a == "--jobs" || (a.rfind("-j", 0) == 0 && a.size() > 2)) {
            // The number may be attached or separate: "-j8" is longer than two characters with a j
            // in second place, so "8" is cut from it. "-j" is too short and "--jobs" has a dash in
            // second place, so both take the next argument.
            std::string v = a.size() > 2 && a[1] == 'j' ? a.substr(2) : need(i);
            char* end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            // *end is non-zero when characters follow the number, as in "8x". A number too large
            // for long comes back as the largest long and fails the upper limit.
            if (v.empty() || *end || n < 1 || n > 1024) fail("-j must be a number from 1 to 1024", 2);
            o.jobs = unsigned(n);
        } else if (a == "--block") {
            std::string v = need(i);
            char* end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            // An empty value needs no test of its own: strtol() gives 0 for it, which is below 1.
            if (*end || n < 1 || n > 65536) fail("--block must be a number from 1 to 65536", 2);
            o.block = uint32_t(n);
        } else if (a == "--list") o.list = true;
        else if (a == "--list-presets") o.list_presets = true;
        else if (a == "--quiet") o.quiet = true;
        else if (a == "--stereo") o.stereo = true;
        else if (a == "-h" || a == "--help") {
            std::fputs(USAGE, stdout);
            std::exit(0);
        } else fail("unknown option " + a + " (see --help)", 2);
    }
    // Looked up only after the loop, so --help works and --plugin is honoured even where no
    // default plug-in is installed.
    if (o.plugin.empty()) o.plugin = default_plugin();
    // The two listings use no files, so the file checks below do not apply to them.
    if (o.list || o.list_presets) return o;
    // Three modes exclude each other here: the demo with no input, a folder with at least one
    // input, or exactly one input and one output.
    if (!o.demo_out.empty()) {
        if (!o.files.empty() || !o.out_dir.empty()) fail("--demo takes no input file", 2);
    } else if (!o.out_dir.empty()) {
        if (o.files.empty()) fail("-o needs at least one input file (see --help)", 2);
        // One state file could not hold the states of several renders.
        if (!o.state_out.empty()) fail("--state-out takes one input, not -o", 2);
    } else if (o.files.size() != 2) {
        fail("need an input and an output file, or -o DIR and input files (see --help)", 2);
    }
    if (!o.format.empty()) {
        if (o.out_dir.empty()) fail("--format goes with -o (a single output's name gives its type)", 2);
        // Brings the extension to one form, so ".WAV" and "wav" both become "wav". The cast to
        // unsigned char is needed because tolower() is undefined for negative char values.
        for (char& c : o.format) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (o.format[0] == '.') o.format.erase(0, 1);
        // output_format() judges a file name, so the extension is tried on a made-up one, such as
        // "x.wav". A wrong type is thus refused before any file is rendered.
        if (!k70r::output_format("x." + o.format, 0)) fail("unknown --format " + o.format, 2);
    }
    return o;
}

// Prints one row for each parameter, with the default both as a number and in the plug-in's own
// words, which is the kind of text --set accepts as a value.
void list_params(const clh::Instance& in) {
    const clap_plugin_descriptor_t* d = in.plugin->desc;
    std::printf("%s (%s) %s\n", d->name ? d->name : "?", d->id, d->version ? d->version : "");
    std::printf("%5s  %-44s %10s %10s %10s  %s\n", "id", "name", "min", "max", "default", "default text");
    for (const clh::ParamInfo& p : clh::param_list(in)) {
        // Fresh for each row, so no text can carry over from the parameter before.
        std::string t;
        clh::value_to_text(in, p.id, p.def, &t);
        std::printf("%5u  %-44s %10g %10g %10g  %s\n", p.id, p.name.c_str(), p.min, p.max, p.def, t.c_str());
    }
}

void list_presets(const clh::Module& m) {
    clh::PresetCrawl crawl;
    if (!clh::crawl_presets(m, &crawl)) fail("the plug-in has no presets");
    // Errors met during the crawl go to stderr and do not stop the listing of the presets that
    // were found.
    for (const std::string& e : crawl.errors) std::fprintf(stderr, "k70-render: %s\n", e.c_str());
    // The name column is as wide as the longest name, but at least 4.
    size_t w = 4;
    for (const clh::PresetInfo& p : crawl.presets) w = std::max(w, p.name.size());
    for (const clh::PresetInfo& p : crawl.presets) {
        std::string tags;
        for (const std::string& f : p.features) tags += (tags.empty() ? "" : ", ") + f;
        // The second line of each preset starts with an empty string padded to the column width,
        // which puts the tags under the description.
        std::printf("%-*s  %s\n%*s  (%s; load key %s)\n", int(w), p.name.c_str(), p.description.c_str(),
                    int(w), "", tags.c_str(), p.load_key.c_str());
    }
}

// Returns the bytes unchanged, as binary mode rules out any conversion. A file that cannot be
// opened ends the program.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) fail("cannot read state file " + path + ": " + std::strerror(errno));
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void print_levels(const char* what, const k70r::Levels& l) {
    // Two buffers are needed, because format_dbfs() returns the buffer it was given and both texts
    // are still in use when printf runs.
    char p[32], r[32];
    std::printf("%-7s peak %s, RMS %s%s\n", what, k70r::format_dbfs(l.peak, p, sizeof p),
                k70r::format_dbfs(k70r::rms(l), r, sizeof r),
                l.finite ? "" : " (non-finite samples left out)");
}

// One line for a finished file of a batch.
std::string batch_line(const k70r::BatchItem& it) {
    if (!it.error.empty()) {
        // Some messages already contain the input's path; the prefix is added only to those that
        // do not, so the path is not printed twice.
        const bool named = it.error.find(it.job.in) != std::string::npos;
        return "k70-render: " + (named ? "" : it.job.in + ": ") + it.error + "\n";
    }
    const k70r::RenderResult& r = it.result;
    // Only numbers and short fixed words go into this fixed-size line. The paths, which can have
    // any length, are joined as strings below.
    char peak[32], line[160];
    // Frames over rate gives seconds: 480000 frames at 48000 Hz are 10 s, and rendered in 0.5 s
    // they show as 20x real time. A measured time of 0 prints 0x instead of dividing by it.
    const double audio = double(r.frames) / r.rate;
    std::snprintf(line, sizeof line, " (%u ch, %.0f Hz, %.2f s in %.1f s, %.0fx real time, peak %s%s)\n",
                  r.channels, r.rate, audio, r.seconds, r.seconds > 0 ? audio / r.seconds : 0.0,
                  k70r::format_dbfs(r.out.peak, peak, sizeof peak), r.clipped ? ", clipped in the file" : "");
    return it.job.in + " -> " + it.job.out + line;
}

// Renders all the inputs and returns the program's exit status. A file that fails is reported and
// counted while the status becomes 1; only an unusable output folder ends the program at once.
int run_batch(const Options& o, const k70r::RenderSettings& rs, bool terminal) {
    struct stat st;
    if (stat(o.out_dir.c_str(), &st) != 0) {
        // mkdir() makes just the last folder of the path, so its parent must exist already.
        if (mkdir(o.out_dir.c_str(), 0777) != 0)
            fail("cannot make the output folder " + o.out_dir + ": " + std::strerror(errno));
    } else if (!S_ISDIR(st.st_mode)) {
        fail("the output folder " + o.out_dir + " is not a folder");
    }
    std::vector<k70r::BatchItem> items = k70r::plan_batch(o.out_dir, o.files, o.format);
    // The total length serves the progress display alone, so the inputs are not measured without a
    // terminal. Items that already carry an error from planning are left out.
    double total = 0.0;
    if (terminal)
        for (const k70r::BatchItem& it : items)
            if (it.error.empty()) total += k70r::audio_seconds(it.job.in);
    k70r::Progress progress(terminal, total);
    // hardware_concurrency() may return 0 when the number is unknown; at least one thread is used
    // then.
    const unsigned threads = o.jobs ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
    const auto t0 = std::chrono::steady_clock::now();
    // Errors are shown even with --quiet, which silences only the lines for files that succeeded.
    k70r::run_batch(rs, items, threads, &progress, [&](const k70r::BatchItem& it) {
        if (!it.error.empty()) progress.complain(batch_line(it));
        else if (!o.quiet) progress.say(batch_line(it));
    });
    // The progress display is ended before the summary is printed.
    progress.finish();
    size_t failed = 0;
    for (const k70r::BatchItem& it : items) failed += it.error.empty() ? 0 : 1;
    if (!o.quiet && items.size() > 1) {
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // No more threads are reported than there are files: 8 threads for 3 files read as 3.
        const unsigned used = std::min<unsigned>(threads, unsigned(items.size()));
        std::printf("%zu of %zu files rendered in %.1f s on %u thread%s%s\n", items.size() - failed,
                    items.size(), wall, used, used == 1 ? "" : "s", failed ? "; see the errors above" : "");
    }
    return failed ? 1 : 0;
}

}   // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);

    std::string err;
    clh::ModulePtr mod = clh::load_module(o.plugin, &err);
    if (!mod) fail(err);
    // This instance renders nothing. It answers the listings and checks the preset and the --set
    // values, so a misspelt name fails before any output is begun.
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
    // The preset goes in before the values are resolved, the same order in which a render applies
    // them.
    if (!o.preset.empty() && !clh::load_preset_by_name(*probe, o.preset, &err)) fail(err);

    std::vector<k70r::ParamAssign> params;
    for (const std::string& s : o.sets) {
        k70r::ParamAssign a;
        if (!k70r::resolve_assignment(*probe, s, &a, &err)) fail(err);
        params.push_back(a);
    }
    std::vector<std::string> set_texts;   // for the summary, as the plug-in words them
    for (const k70r::ParamAssign& a : params) {
        std::string t;
        clh::value_to_text(*probe, a.id, a.value, &t);
        set_texts.push_back(a.name + " = " + t);
    }
    // Everything that needs the probe is above this line; the renders get only the module and the
    // resolved values.
    probe.reset();
    std::string state;
    if (!o.state_in.empty()) state = read_file(o.state_in);

    k70r::RenderSettings rs;
    rs.module = mod;
    rs.params = params;
    // Points at the local string, which must therefore stay alive and unchanged until rendering
    // ends. Null means no --state-in; an empty state file still gives a non-null pointer.
    rs.state = o.state_in.empty() ? nullptr : &state;
    rs.preset = o.preset;
    rs.block = o.block;
    rs.stereo_demo = o.stereo;
    rs.save_state = !o.state_out.empty();
    // Progress depends on stderr, so it still shows when stdout is sent to a file.
    const bool terminal = !o.quiet && isatty(STDERR_FILENO);
    // From here on an interruption removes the temporaries of unfinished outputs.
    k70r::watch_signals();

    // New threads inherit the signal mask, so watch_signals() has to come before any worker is
    // started; a worker with the signals unblocked could be ended by one before the watcher cleans
    // up.
    if (!o.out_dir.empty()) return run_batch(o, rs, terminal);

    // An empty input path stands for the demo phrase, here and in the summary below.
    k70r::RenderJob job;
    job.in = o.demo_out.empty() ? o.files[0] : std::string();
    job.out = o.demo_out.empty() ? o.files[1] : o.demo_out;
    err = k70r::check_job(job);
    if (!err.empty()) fail(err);
    // Equal names are caught directly; same_file() is asked for names that differ but may lead to
    // one file.
    if (!o.state_out.empty() && !job.in.empty() &&
        (o.state_out == job.in || k70r::same_file(job.in, o.state_out)))
        fail("the state output file is the input file: " + o.state_out);

    k70r::Progress progress(terminal, job.in.empty() ? 0.0 : k70r::audio_seconds(job.in));
    const k70r::RenderResult r = k70r::render(rs, job, &progress);
    // Ended before the result is examined, so that an error message comes after the display is
    // finished.
    progress.finish();
    if (!r.ok) fail(r.error);
    // Reached only after a successful render, so a failed one leaves an existing state file as it
    // was.
    if (!o.state_out.empty() && !k70r::write_whole_file(o.state_out, r.state, &err)) fail(err);

    if (!o.quiet) {
        std::printf("%s -> %s (%u ch, %.0f Hz, %.2f s, %s)\n",
                    job.in.empty() ? "demo phrase" : job.in.c_str(), job.out.c_str(), r.channels, r.rate,
                    double(r.frames) / r.rate, r.plugin_name.c_str());
        if (!o.preset.empty()) std::printf("preset  %s\n", o.preset.c_str());
        for (const std::string& t : set_texts) std::printf("set     %s\n", t.c_str());
        print_levels("input:", r.in);
        print_levels("output:", r.out);
        if (r.latency > 0) std::printf("latency: %u samples, compensated\n", r.latency);
        if (r.clipped) std::printf("note: the output exceeds 0 dBFS and was clipped in the file\n");
    }
    return 0;
}
