// The VST3 edition's audio thread never allocates, locks or calls the kernel either: the
// bundle is loaded through the project's VST3 host, and every process call (and every
// setProcessing) goes to the watched audio thread while the test moves every parameter
// end to end and in several points per block, chooses factory presets as programs, sends
// parameters in a flush without audio, loads and saves the state from another thread
// while the audio runs, restarts processing, leaves a transport gap, goes idle and
// resumes, and runs blocks longer than announced, with 32- and 64-bit buffers; and again
// with the editor open, ticked by the host's run loop and dragged with the pointer.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "../editor/editor_fixture.h"
#include "audio_thread.h"
#include "counters.h"
#include "expect_quiet.h"
#include "editor_gestures.h"
#include "model/param_ids.h"
#include "v3host/v3host.h"

namespace {

constexpr double PI = 3.141592653589793;

// One stereo VST3 instance driven from the watched audio thread.
struct Vst3Rig {
    v3h::InstancePtr in;
    std::unique_ptr<v3h::Block> b = std::make_unique<v3h::Block>();
    std::vector<float> f[4];
    std::vector<double> d[4];
    rt::AudioThread audio;
    double rate;
    int32_t block;
    bool wide;
    uint64_t t = 0, calls = 0;
    uint32_t programId = 0;
    int32_t programs = 0;

    Vst3Rig(double r, int32_t blk, bool w) : rate(r), block(blk), wide(w) {
        std::string err;
        in = v3h::openInstance(K70_VST3_BUNDLE, &err);
        EXPECT_TRUE(in) << err;
        if (!in) return;
        EXPECT_EQ(v3h::setup(*in, rate, block, wide ? V3_SAMPLE_64 : V3_SAMPLE_32), V3_OK);
        EXPECT_EQ(v3h::activate(*in), V3_OK);
        for (int c = 0; c < 4; ++c) {
            f[c].assign(size_t(4 * block + 64), 0.0f);
            d[c].assign(size_t(4 * block + 64), 0.0);
        }
        b->wide = wide;
        for (int c = 0; c < 2; ++c) {
            b->inCh[c] = wide ? static_cast<void*>(d[c].data()) : static_cast<void*>(f[c].data());
            b->outCh[c] = wide ? static_cast<void*>(d[2 + c].data()) : static_cast<void*>(f[2 + c].data());
        }
        for (const v3h::ParamInfo& p : v3h::params(*in))
            if (p.flags & V3_PARAM_PROGRAM_CHANGE) {
                programId = p.id;
                programs = p.steps + 1;
            }
    }
    bool ok() const { return in != nullptr; }

    // Seconds of a bass tone in blocks of `frames` (the announced block by default).
    void play(double seconds, double amp, int32_t frames = 0) {
        const uint64_t total = uint64_t(seconds * rate);
        uint64_t done = 0;
        do {
            const int32_t n = frames ? frames : block;
            for (int32_t i = 0; i < n; ++i) {
                const double x = amp * std::sin(2 * PI * 55.0 * double(t + uint64_t(i)) / rate);
                f[0][size_t(i)] = float(x);
                f[1][size_t(i)] = float(0.7 * x);
                d[0][size_t(i)] = x;
                d[1][size_t(i)] = 0.7 * x;
            }
            auto job = [this, n] { b->run(*in, n, 2, 2); };
            audio.run(job);
            t += uint64_t(n);
            done += uint64_t(n);
            ++calls;
        } while (done < total);
    }
    void set(uint32_t id, double normalized, int32_t offset = 0) { b->changes.add(id, offset, normalized); }
};

void drive(Vst3Rig& r, bool quick) {
    r.play(0.05, 0.3);
    // Every parameter end to end, then gliding with several points per block.
    for (const v3h::ParamInfo& p : v3h::params(*r.in)) {
        if (p.flags & V3_PARAM_PROGRAM_CHANGE) continue;
        r.set(p.id, 1.0);
        r.play(0.01, 0.3);
        r.set(p.id, 0.0);
        r.play(0.01, 0.3);
        r.set(p.id, p.def);
    }
    const int steps = quick ? 20 : 60;
    for (int k = 0; k < steps; ++k) {
        r.set(k70::P_TREBLE, double(k) / steps);
        r.set(k70::P_TREBLE, double(k + 0.5) / steps, r.block / 2);
        r.set(k70::P_EQ320, 0.3 + 0.4 * k / steps, r.block - 1);
        r.set(k70::P_POWER_AMP, k % 2);
        r.play(0.004, 0.5);
    }
    // Factory presets chosen as programs.
    for (int32_t k = 0; k < r.programs; ++k) {
        r.set(r.programId, double(k) / (r.programs - 1), k % r.block);
        r.play(0.005, 0.4);
    }
    // Parameters in a flush without audio.
    r.set(k70::P_BASS, 0.9);
    auto flush = [&] { r.b->run(*r.in, 0, 0, 0); };
    r.audio.run(flush);

    // State saved and loaded from another thread while the audio runs.
    std::string saved;
    std::thread other([&] {
        for (int k = 0; k < 5; ++k) {
            EXPECT_TRUE(v3h::getState(*r.in, &saved));
            EXPECT_EQ(v3h::setState(*r.in, saved), V3_OK);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    r.play(0.06, 0.4);
    other.join();

    // Processing restarted (as a host does around a transport stop), blocks longer than
    // announced, a transport gap, idle after half a second of silence, and resume.
    auto restart = [&] {
        v3h::vt<v3_audio_processor_cpp>(r.in->processor).proc.set_processing(r.in->processor, false);
        v3h::vt<v3_audio_processor_cpp>(r.in->processor).proc.set_processing(r.in->processor, true);
    };
    r.audio.run(restart);
    r.play(0.02, 0.4);
    r.play(0.0, 0.4, 2 * r.block + 16);
    r.play(0.0, 0.4, 4 * r.block + 64);
    std::this_thread::sleep_for(std::chrono::milliseconds(260));
    r.play(0.02, 0.4);
    r.play(0.6, 0.0);
    r.play(0.02, 0.4);
}

struct Case {
    double rate;
    int32_t block;
    bool wide;
};

class Vst3AudioThread : public testing::TestWithParam<Case> {};

}   // namespace

TEST_P(Vst3AudioThread, NeverAllocatesLocksOrCallsTheKernel) {
    const Case c = GetParam();
    Vst3Rig r(c.rate, c.block, c.wide);
    ASSERT_TRUE(r.ok());
    rt::resetCounts();
    drive(r, c.block == 1);
    const rt::Counts n = rt::counts();
    rt::expectQuiet(n, r.audio.strict(), r.calls);
    EXPECT_GT(r.calls, 100u);
}

INSTANTIATE_TEST_SUITE_P(RatesAndBlocks, Vst3AudioThread,
                         testing::Values(Case{44100, 1, false}, Case{48000, 64, false},
                                         Case{48000, 4096, true}, Case{192000, 64, true}),
                         [](const testing::TestParamInfo<Case>& i) {
                             return std::to_string(int(i.param.rate)) + "Hz_" +
                                    std::to_string(i.param.block) + (i.param.wide ? "_64bit" : "_32bit");
                         });

// The editor open while the audio runs, ticked by the host's run loop: a knob dragged
// with the pointer (its edits reach the audio side as the host passes them on, as
// parameter changes of the next block), "measure again" clicked.
using Vst3EditorOpen = ed::Editor;

TEST_F(Vst3EditorOpen, AudioThreadNeverAllocatesLocksOrCallsTheKernel) {
    Vst3Rig r(48000, 256, false);
    ASSERT_TRUE(r.ok());
    v3_plugin_view** view = v3h::createView(*r.in);
    ASSERT_TRUE(view);
    v3h::Frame frame;
    auto& vt = v3h::vt<v3_plugin_view_cpp>(view).view;
    ASSERT_EQ(vt.set_frame(view, frame.get()), V3_OK);
    ASSERT_EQ(vt.attached(view, reinterpret_cast<void*>(uintptr_t(dawWindow())), "X11EmbedWindowID"), V3_OK);

    rt::resetCounts();
    size_t passed = 0;
    auto playWhileTicking = [&](int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            frame.fire();
            // The host hands the editor's edits to the processor with the next block.
            const auto& calls = r.in->handler.calls;
            for (; passed < calls.size(); ++passed)
                if (calls[passed].kind == v3h::HandlerCall::Perform)
                    r.set(calls[passed].id, calls[passed].value);
            r.play(256.0 / 48000, 0.4);
        }
    };
    rt::dragVolumeAndResetReference(*this, playWhileTicking);
    vt.removed(view);
    r.play(0.05, 0.4);
    const rt::Counts n = rt::counts();
    rt::expectQuiet(n, r.audio.strict(), r.calls);
    vt.set_frame(view, nullptr);
    v3h::release(view);
    std::string s;
    ASSERT_TRUE(v3h::getState(*r.in, &s));
    const size_t at = s.find("\n1=");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(std::stod(s.substr(at + 3)), 5.5) << "the drag reached the audio side";
}
