// Ardour 7, without its GUI (ardour7-lua on its Dummy backend), plays a session through
// the VST3 edition, and through the LV2 edition, and the export matches k70-render's
// rendering of the same input with the same settings: the residual stays at or below
// -100 dB, with the plug-in's latency compensated by Ardour from what the edition reports.
//
// The session is made the way a user makes one: the bundle is installed in ~/.vst3
// (indexed by Ardour's scanner) or ~/.lv2 of a private HOME, a stereo track records a
// take, the plug-in goes on the track with its parameters set, the session is saved and
// closed. The take's files are then
// given the test's input (a bass phrase between silences), and a second Ardour run loads
// the saved session (the plug-in's state restored from the session, inside Ardour's
// container) and exports the session range as 32-bit float WAV. Ardour 7.3 sometimes
// aborts while it exits: each run is judged by what it left behind, and retried.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <chrono>
#include <functional>

#include "../lv2/proc.h"
#include "clhost/clhost.h"
#include "demo_phrase.h"
#include "model/param_ids.h"

namespace fs = std::filesystem;

namespace {

constexpr double RATE = 48000;
constexpr const char* LUA = "/usr/bin/ardour7-lua";
constexpr const char* ARDOUR_LIBS = "/usr/lib/ardour7";
constexpr const char* SCANNER = "/usr/lib/ardour7/ardour-vst3-scanner";
constexpr const char* PRESET_ID = "3f0c2a3e-5b1d-4e8a-9c6f-2d4b8a1e3c70";
// The system's 32-bit float WAV format of Ardour's export formats.
constexpr const char* FLOAT_FORMAT_ID = "20b4ab09-6452-4cb3-bd66-b921cdbd2942";

// Parameter ids (Ardour's parameter index is the same) and plain values of the session.
const std::vector<std::pair<int, double>> SETTINGS = {
    {k70::P_VOLUME, 7},    {k70::P_TREBLE, 3},  {k70::P_BASS, 8},    {k70::P_EQ640, -3},
    {k70::P_POWER_AMP, 1}, {k70::P_SPEAKER, 1}, {k70::P_LEVEL, 250}, {k70::P_OUTPUT, -4.5},
};

using Stereo = std::vector<float>;   // interleaved

bool writeWav(const std::string& path, const Stereo& s, int channels) {
    SF_INFO info{};
    info.samplerate = int(RATE);
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    const sf_count_t frames = sf_count_t(s.size() / size_t(channels));
    const bool ok = sf_writef_float(f, s.data(), frames) == frames;
    sf_close(f);
    return ok;
}

Stereo readWav(const std::string& path, int* channels = nullptr) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    Stereo s(size_t(info.frames) * size_t(info.channels));
    sf_readf_float(f, s.data(), info.frames);
    sf_close(f);
    if (channels) *channels = info.channels;
    return s;
}

// Overwrites a recorded mono take in place, keeping its length and format.
bool overwriteTake(const std::string& path, const std::vector<float>& samples) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_RDWR, &info);
    if (!f) return false;
    std::vector<float> data(size_t(info.frames), 0.0f);
    std::copy_n(samples.begin(), std::min(samples.size(), data.size()), data.begin());
    const bool ok = info.channels == 1 && sf_seek(f, 0, SEEK_SET) == 0 &&
                    sf_writef_float(f, data.data(), info.frames) == info.frames;
    sf_close(f);
    return ok;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// How Ardour finds and names an edition.
struct Edition {
    const char* name;         // for the test's name
    const char* bundle;       // the bundle in the build tree
    const char* folder;       // its folder under HOME
    const char* pluginType;   // ARDOUR.PluginType
    const char* lookup;       // what ARDOUR.LuaAPI.new_plugin finds it by
    const char* sessionMark;  // how the saved session names the plug-in's kind
};
const Edition EDITIONS[] = {
    {"Vst3", K70_VST3_BUNDLE, ".vst3", "VST3", "Corvane K70-II Bass Amp", "type=\"vst3\""},
    {"Lv2", K70_LV2_BUNDLE, ".lv2", "LV2", "urn:ferrowick:corvane-k70-ii:stereo", "type=\"lv2\""},
};

void PrintTo(const Edition& e, std::ostream* os) { *os << e.name; }

struct Ardour : testing::TestWithParam<Edition> {
    std::string dir, home, log, installed;
    std::vector<std::pair<std::string, std::string>> env;

    void SetUp() override {
#ifdef K70_SANITIZED_BUILD
        GTEST_SKIP() << "Ardour cannot load a sanitizer build of the plug-in";
#endif
        for (const char* tool : {LUA, SCANNER})
            ASSERT_EQ(access(tool, X_OK), 0)
                << tool << " is missing: scripts/install-deps.sh installs Ardour";
        char tmpl[] = "/tmp/k70-ardour-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        home = dir + "/home";
        log = dir + "/ardour.log";
        // A private HOME: Ardour's configuration, plug-in cache and ~/.vst3 are the test's.
        env = {{"HOME", home},
               {"XDG_CONFIG_HOME", home + "/.config"},
               {"XDG_CACHE_HOME", home + "/.cache"},
               {"XDG_DATA_HOME", home + "/.local/share"},
               {"LD_LIBRARY_PATH", ARDOUR_LIBS},
               {"LV2_PATH", home + "/.lv2"}};
        const Edition& e = GetParam();
        installed = home + "/" + e.folder + "/" + fs::path(e.bundle).filename().string();
        fs::create_directories(installed);
        fs::copy(e.bundle, installed, fs::copy_options::recursive);
        // Ardour trusts its scanner's cache only when it is strictly newer than the
        // module, to the second: the copy is dated as an install of a minute ago.
        for (const auto& f : fs::recursive_directory_iterator(installed))
            fs::last_write_time(f.path(), fs::file_time_type::clock::now() - std::chrono::minutes(1));
        fs::create_directories(home + "/.config/ardour7/export");
        std::ofstream(home + "/.config/ardour7/export/k70-float.preset")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            << "<ExportPreset id=\"" << PRESET_ID << "\" name=\"k70 float\">\n"
            << "  <ExportFormat id=\"" << FLOAT_FORMAT_ID << "\"/>\n"
            << "  <ExportFilename>\n    <Folder relative=\"1\" path=\"export\"/>\n"
            << "    <Field name=\"label\" enabled=\"1\"/>\n  </ExportFilename>\n</ExportPreset>\n";
    }
    void TearDown() override {
        if (!dir.empty() && !HasFailure()) fs::remove_all(dir);
        else if (!dir.empty()) std::printf("Ardour's files and log are kept in %s\n", dir.c_str());
    }

    // Runs a Lua script in ardour7-lua until `done` holds (at most three runs).
    bool runLua(const std::string& name, const std::string& script, const std::function<bool()>& done) {
        const std::string path = dir + "/" + name + ".lua";
        std::ofstream(path) << script;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const int rc = tp::run({LUA, path}, env, 180000, log);
            if (done()) return true;
            std::printf("ardour7-lua %s: exit %d without its result, run %d of 3\n", name.c_str(), rc,
                        attempt + 1);
        }
        return false;
    }
};

TEST_P(Ardour, RendersASessionAsK70RenderDoes) {
    const Edition& ed = GetParam();
    if (std::string(ed.pluginType) == "VST3") {
        ASSERT_EQ(tp::run({SCANNER, "-q", "-f", installed}, env, 60000, log), 0) << slurp(log);
    }

    // The input: the bass phrase, left and a quieter, shifted right, between silences.
    const std::vector<float> m = k70r::demo_phrase(RATE);
    const size_t lead = size_t(0.25 * RATE), frames = lead + m.size() + size_t(RATE);
    std::vector<float> left(frames, 0.0f), right(frames, 0.0f);
    for (size_t i = 0; i < m.size(); ++i) {
        left[lead + i] = m[i];
        right[lead + i] = 0.6f * m[(i + 7919) % m.size()];
    }

    // Session: a stereo track records a take a little longer than the input, the
    // plug-in goes on the track and gets its settings, a moment of processing passes
    // (the host hands parameters to the plug-in with its next blocks), and it is saved.
    const std::string session = dir + "/session";
    std::ostringstream make;
    make << "AudioEngine:set_backend('None (Dummy)', '', '')\n"
         << "local s = create_session('" << session << "', 'session', " << int(RATE) << ")\n"
         << "assert(s, 'no session')\n"
         << "local t = s:new_audio_track(2, 2, nil, 1, 'Bass', ARDOUR.PresentationInfo.max_order, "
            "ARDOUR.TrackMode.Normal, true):front()\n"
         << "t:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)\n"
         << "s:maybe_enable_record(false)\n"
         << "s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)\n"
         << "ARDOUR.LuaAPI.usleep(" << int64_t(double(frames) / RATE * 1e6) + 700000 << ")\n"
         << "s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)\n"
         << "while s:transport_rolling() do ARDOUR.LuaAPI.usleep(50000) end\n"
         << "t:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)\n"
         << "s:disable_record(false, false)\n"
         << "local p = ARDOUR.LuaAPI.new_plugin(s, '" << ed.lookup << "', ARDOUR.PluginType." << ed.pluginType
         << ", '')\n"
         << "assert(not p:isnil(), 'the edition is not in Ardour\\'s plug-in list')\n"
         << "assert(t:add_processor_by_index(p, 0, nil, true) == 0, 'not added')\n";
    for (const auto& s : SETTINGS)
        make << "assert(ARDOUR.LuaAPI.set_processor_param(p, " << s.first << ", " << s.second << "))\n";
    make << "ARDOUR.LuaAPI.usleep(500000)\n"
         << "print('K70 latency ' .. p:signal_latency())\n"
         << "s:save_state('', false, false, false, false, false)\n"
         << "close_session()\n";
    const std::string audio = session + "/interchange/session/audiofiles/";
    auto takes = [&] {
        return fs::exists(audio + "Take1_Bass-1%L.wav") && fs::exists(audio + "Take1_Bass-1%R.wav");
    };
    const std::string sessionFile = session + "/session.ardour";
    ASSERT_TRUE(runLua("make", make.str(), [&] {
        if (fs::exists(sessionFile) && takes() &&
            slurp(sessionFile).find(ed.sessionMark) != std::string::npos)
            return true;
        fs::remove_all(session);   // a run that died half-way leaves a session to start over
        return false;
    })) << slurp(log);

    // The take becomes the input.
    ASSERT_TRUE(overwriteTake(audio + "Take1_Bass-1%L.wav", left));
    ASSERT_TRUE(overwriteTake(audio + "Take1_Bass-1%R.wav", right));
    const size_t recorded = readWav(audio + "Take1_Bass-1%L.wav").size();
    ASSERT_GE(recorded, frames) << "the take is shorter than the input";
    Stereo in(2 * recorded, 0.0f);
    for (size_t i = 0; i < frames; ++i) {
        in[2 * i] = left[i];
        in[2 * i + 1] = right[i];
    }
    ASSERT_TRUE(writeWav(dir + "/in.wav", in, 2));

    // Export the session range from the saved session.
    const std::string out = dir + "/export";
    fs::create_directories(out);
    std::ostringstream exp;
    exp << "AudioEngine:set_backend('None (Dummy)', '', '')\n"
        << "local s = load_session('" << session << "', 'session')\n"
        << "assert(s, 'no session')\n"

        << "local e = s:simple_export()\n"
        << "e:set_folder('" << out << "')\n"
        << "assert(e:set_preset('" << PRESET_ID << "'), 'no export preset')\n"
        << "assert(e:run_export(), 'export failed')\n"
        << "close_session()\n";
    std::string exported;
    ASSERT_TRUE(runLua("export", exp.str(), [&] {
        for (const auto& f : fs::directory_iterator(out))
            if (f.path().extension() == ".wav" && f.file_size() > 44) exported = f.path();
        return !exported.empty();
    })) << slurp(log);
    const std::string ardourLog = slurp(log);
    EXPECT_EQ(ardourLog.find("failed to load chunk"), std::string::npos) << "the state did not load:\n"
                                                                         << ardourLog;
    // The latency Ardour compensates is the one the CLAP plug-in has at this rate.
    const size_t at = ardourLog.find("K70 latency ");
    ASSERT_NE(at, std::string::npos) << ardourLog;
    std::string err;
    clh::InstancePtr clap = clh::open_instance(K70_CLAP_PATH, "", {}, &err);
    ASSERT_TRUE(clap) << err;
    ASSERT_TRUE(clh::activate(*clap, RATE, 1, 1024));
    EXPECT_EQ(std::stoul(ardourLog.substr(at + 12)), clh::latency(*clap));

    // k70-render with the same settings.
    std::vector<std::string> render = {K70_RENDER, "--plugin", K70_CLAP_PATH};
    for (const auto& s : SETTINGS) {
        char v[64];
        std::snprintf(v, sizeof v, "%d=%.17g", s.first, s.second);
        render.insert(render.end(), {"--set", v});
    }
    render.insert(render.end(), {dir + "/in.wav", dir + "/ref.wav"});
    ASSERT_EQ(tp::run(render, {}, 120000, log), 0) << slurp(log);

    int channels = 0;
    const Stereo a = readWav(exported, &channels), ref = readWav(dir + "/ref.wav");
    ASSERT_EQ(channels, 2);
    const size_t n = std::min(a.size(), ref.size());
    ASSERT_GE(n, 2 * frames) << "the export is shorter than the input";
    double e2 = 0, r2 = 0;
    for (size_t i = 0; i < n; ++i) {
        e2 += (double(a[i]) - ref[i]) * (double(a[i]) - ref[i]);
        r2 += double(ref[i]) * ref[i];
    }
    ASSERT_GT(r2, 0.0);
    const double residual = e2 > 0 ? 10 * std::log10(e2 / r2) : -INFINITY;
    std::printf("Ardour's export against k70-render: residual %.1f dB over %zu frames\n", residual, n / 2);
    EXPECT_LE(residual, -100.0);
}

INSTANTIATE_TEST_SUITE_P(Editions, Ardour, testing::ValuesIn(EDITIONS),
                         [](const testing::TestParamInfo<Edition>& i) { return std::string(i.param.name); });

}   // namespace
