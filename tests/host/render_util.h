// Helpers of the k70-render tests: temporary names, running the program, WAV files.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// A file name in the test temp folder, unique to this process: ctest runs the test
// programs in parallel, and the plain and sanitizer builds may run at the same time.
inline std::string tmpPath(const std::string& name) {
    const bool dot = name.rfind("./", 0) == 0;
    return testing::TempDir() + (dot ? "./" : "") + "k70test-" + std::to_string(getpid()) + "-" +
           (dot ? name.substr(2) : name);
}

struct Ran {
    int code;
    std::string out, err;
};

inline Ran run(const std::string& args) {
    std::string o = tmpPath("k70r_stdout"), e = tmpPath("k70r_stderr");
    std::string cmd = std::string(K70_RENDER_EXE) + " " + args + " >" + o + " 2>" + e + " </dev/null";
    int st = std::system(cmd.c_str());
    auto slurp = [](const std::string& p) {
        std::ifstream f(p);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    };
    Ran r{WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(o), slurp(e)};
    std::remove(o.c_str());
    std::remove(e.c_str());
    return r;
}

// Interleaved frames of `ch` channels into a new file (32-bit float WAV by default).
inline bool write_wav(const std::string& path, const std::vector<float>& x, int ch, int rate = 48000,
                      int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT) {
    SF_INFO i{};
    i.samplerate = rate;
    i.channels = ch;
    i.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &i);
    if (!f) return false;
    sf_writef_float(f, x.data(), sf_count_t(x.size() / ch));
    return sf_close(f) == 0;
}

// The samples of any file libsndfile reads (empty when it cannot), and its format.
inline std::vector<float> read_wav(const std::string& path, SF_INFO* i) {
    *i = SF_INFO{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, i);
    if (!f) return {};
    std::vector<float> x(size_t(i->frames) * i->channels);
    sf_readf_float(f, x.data(), i->frames);
    sf_close(f);
    return x;
}
