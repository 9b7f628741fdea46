// k70-render's batches and its output files: names that stay in the output folder,
// parallel renders equal to single ones, failing inputs reported while the rest
// complete, and no partial output after a failure or an interruption.
#include "batch.h"
#include "progress.h"
#include "render_util.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <thread>

extern char** environ;

namespace {

// A fresh folder in the test temp folder.
std::string freshDir(const std::string& name) {
    const std::string d = tmpPath(name);
    EXPECT_EQ(std::system(("rm -rf '" + d + "'").c_str()), 0);
    EXPECT_EQ(mkdir(d.c_str(), 0777), 0) << d;
    return d;
}

std::vector<std::string> listDir(const std::string& d) {
    std::vector<std::string> out;
    if (DIR* dir = opendir(d.c_str())) {
        while (dirent* e = readdir(dir))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
        closedir(dir);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A bass-like test signal: a decaying 55 Hz tone with its octave, per channel a little
// different, `seconds` long.
std::vector<float> bassLine(int ch, int rate, double seconds) {
    const size_t n = size_t(seconds * rate);
    std::vector<float> x(n * size_t(ch));
    for (size_t f = 0; f < n; ++f) {
        const double t = double(f) / rate, env = std::exp(-3.0 * std::fmod(t, 0.5));
        for (int c = 0; c < ch; ++c)
            x[f * size_t(ch) + size_t(c)] = float(
                0.4 * env * (std::sin(2 * M_PI * 55.0 * t) + 0.3 * std::sin(2 * M_PI * (110.0 + c) * t)));
    }
    return x;
}

const std::string STUB = CLHOST_STUB_PATH;

}   // namespace

TEST(RenderBatch, OutputNamesComeFromTheInputsBaseNameOnly) {
    struct Case {
        const char* input;
        const char* ext;
        const char* want;   // "" = refused
    } cases[] = {
        {"take1.wav", "", "out/take1.wav"},
        {"/abs/path/take1.flac", "", "out/take1.flac"},
        {"../../etc/passwd", "", "out/passwd.wav"},   // a type k70-render cannot write: .wav
        {"song.mp3", "", "out/song.wav"},
        {"a.b.wav", "flac", "out/a.b.flac"},
        {".hidden", "", "out/.hidden.wav"},
        {"dir/", "", ""},
        {"..", "", ""},
        {"/", "", ""},
    };
    for (const Case& c : cases) {
        std::string err;
        EXPECT_EQ(k70r::batch_output("out", c.input, c.ext, &err), c.want) << c.input;
        EXPECT_EQ(err.empty(), *c.want != 0) << c.input << ": " << err;
    }
    // Two inputs on one name, and an input inside the output folder, are refused; the
    // others stay planned.
    const std::string d = freshDir("plan");
    { std::ofstream(d + "/in.wav") << "x"; }
    const auto items = k70r::plan_batch(d, {"a/x.wav", "b/x.wav", d + "/in.wav", "c/y.wav"}, "");
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].error, "");
    EXPECT_NE(items[1].error.find("would both write"), std::string::npos) << items[1].error;
    EXPECT_NE(items[2].error.find("would replace the input"), std::string::npos) << items[2].error;
    EXPECT_EQ(items[3].error, "");
    EXPECT_EQ(items[3].job.out, d + "/y.wav");
}

TEST(RenderBatch, ProgressTextClosedForms) {
    // 30 of 60 audio seconds in 0.5 s: 60x real time, 30 s left at that speed = 0.5 s.
    EXPECT_EQ(k70r::progress_text(30, 60, 0.5), "   50%   60.0x real time   0:01 left");
    EXPECT_EQ(k70r::progress_text(600, 1200, 10), "   50%   60.0x real time   0:10 left");
    EXPECT_EQ(k70r::progress_text(10, 0, 2), "  10 s done   5.0x real time");
}

// Through the Corvane K70-II itself, with settings: each file of a parallel batch equals
// the same file rendered alone, sample for sample, in its own channel count, rate and
// type.
TEST(RenderBatch, ParallelOutputsEqualSingleRenders) {
    const std::string in = freshDir("bin"), one = freshDir("bone"), many = freshDir("bmany");
    const std::vector<std::string> names = {"mono48.wav", "stereo44.wav", "stereo48.flac", "mono96.wav"};
    ASSERT_TRUE(write_wav(in + "/" + names[0], bassLine(1, 48000, 1.5), 1, 48000));
    ASSERT_TRUE(write_wav(in + "/" + names[1], bassLine(2, 44100, 1.2), 2, 44100));
    ASSERT_TRUE(
        write_wav(in + "/" + names[2], bassLine(2, 48000, 1.0), 2, 48000, SF_FORMAT_FLAC | SF_FORMAT_PCM_24));
    ASSERT_TRUE(write_wav(in + "/" + names[3], bassLine(1, 96000, 0.8), 1, 96000));
    const std::string set = "--set Volume=8 --set 'Power amp=On' --preset 'Punchy Pick' ";
    std::string all;
    for (const std::string& n : names) {
        Ran r = run(set + in + "/" + n + " " + one + "/" + n);
        ASSERT_EQ(r.code, 0) << n << ": " << r.err;
        all += " " + in + "/" + n;
    }
    Ran b = run(set + "-j 4 -o " + many + all);
    ASSERT_EQ(b.code, 0) << b.err;
    EXPECT_EQ(b.err, "") << "no progress when not on a terminal";
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        EXPECT_NE(b.out.find(in + "/" + n + " -> " + many + "/" + n), std::string::npos) << b.out;
        SF_INFO a{}, c{};
        const std::vector<float> single = read_wav(one + "/" + n, &a), batch = read_wav(many + "/" + n, &c);
        ASSERT_FALSE(single.empty());
        EXPECT_EQ(batch, single);
        EXPECT_EQ(c.format, a.format);
        EXPECT_EQ(c.samplerate, a.samplerate);
        EXPECT_EQ(c.channels, a.channels);
    }
    EXPECT_EQ(listDir(many), listDir(in)) << "one output per input, no temporaries left";
}

// One input that is no audio file and one that is missing are reported, each on its own
// line; the others complete; the exit status says that something failed.
TEST(RenderBatch, FailingInputsAreReportedWhileTheOthersComplete) {
    const std::string in = freshDir("fin"), out = freshDir("fout");
    ASSERT_TRUE(write_wav(in + "/a.wav", bassLine(1, 48000, 0.5), 1));
    ASSERT_TRUE(write_wav(in + "/c.wav", bassLine(2, 48000, 0.5), 2));
    { std::ofstream(in + "/b.wav") << "this is no audio file\n"; }
    Ran r = run("--quiet -o " + out + " " + in + "/a.wav " + in + "/b.wav " + in + "/missing.wav " + in +
                "/c.wav");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "") << "--quiet prints only errors";
    EXPECT_NE(r.err.find("cannot read " + in + "/b.wav"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(in + "/missing.wav does not exist"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_EQ(listDir(out), (std::vector<std::string>{"a.wav", "c.wav"}));
}

// A render that fails half-way (the plug-in answers a processing error from some frame
// on) leaves the existing output as it was and no temporary, alone or in a batch.
TEST(RenderBatch, AFailedRenderLeavesNoPartialFile) {
    const std::string in = freshDir("pin"), out = freshDir("pout");
    ASSERT_TRUE(write_wav(in + "/take.wav", bassLine(1, 48000, 2.0), 1));
    { std::ofstream(out + "/take.wav") << "the previous render"; }
    setenv("CLHOST_STUB_FAIL_AT", "48000", 1);
    Ran single = run("--plugin " + STUB + " " + in + "/take.wav " + out + "/take.wav");
    Ran batch = run("--plugin " + STUB + " -o " + out + " " + in + "/take.wav");
    unsetenv("CLHOST_STUB_FAIL_AT");
    EXPECT_NE(single.code, 0);
    EXPECT_NE(single.err.find("processing error"), std::string::npos) << single.err;
    EXPECT_EQ(batch.code, 1);
    EXPECT_NE(batch.err.find("processing error"), std::string::npos) << batch.err;
    EXPECT_EQ(slurp(out + "/take.wav"), "the previous render");
    EXPECT_EQ(listDir(out), std::vector<std::string>{"take.wav"});
}

// SIGINT or SIGTERM in the middle of a batch: the program ends by that signal, the
// outputs being written are removed, and an existing output keeps its old contents.
TEST(RenderBatch, AnInterruptionLeavesNoPartialFile) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        const std::string in = freshDir("iin"), out = freshDir("iout");
        ASSERT_TRUE(write_wav(in + "/a.wav", bassLine(1, 48000, 2.0), 1));
        ASSERT_TRUE(write_wav(in + "/b.wav", bassLine(2, 48000, 2.0), 2));
        { std::ofstream(out + "/a.wav") << "the previous render"; }
        // The stub sleeps 2 ms in each 64-frame block: each file takes about 3 s.
        setenv("CLHOST_STUB_SLEEP_US", "2000", 1);
        const std::string exe = K70_RENDER_EXE, a = in + "/a.wav", b = in + "/b.wav";
        const char* argv[] = {exe.c_str(), "--plugin", STUB.c_str(), "--block", "64",      "-j",
                              "2",         "-o",       out.c_str(),  a.c_str(), b.c_str(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        unsetenv("CLHOST_STUB_SLEEP_US");
        // Wait until both temporaries exist, then interrupt.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto parts = [&] {
            int n = 0;
            for (const std::string& f : listDir(out))
                n += f.size() > 5 && f.compare(f.size() - 5, 5, ".part") == 0;
            return n;
        };
        while (parts() < 2 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(parts(), 2) << "the renders did not start";
        kill(pid, sig);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << st;
        EXPECT_EQ(listDir(out), std::vector<std::string>{"a.wav"});
        EXPECT_EQ(slurp(out + "/a.wav"), "the previous render");
    }
}
