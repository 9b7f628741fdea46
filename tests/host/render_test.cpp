// The pieces of k70-render (parameter assignments, the instance chain, levels, the
// demo phrase) and the program itself, run against ZamTube/ZamEQ2 and the stub.
#include "audio_file.h"
#include "chain.h"
#include "demo_phrase.h"
#include "levels.h"
#include "param_set.h"
#include "render_util.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <cstdio>

namespace {

// Tests the renderer at two depths: the earlier tests call its functions directly on open plug-in
// instances or plain sample buffers, while the later ones start the built program through run()
// and judge its exit code, its text and the file it wrote. tones() supplies input whose channels
// differ in pitch and level, so a swapped or mixed channel shows up in the sample or RMS
// comparisons. Tests that need a Zam plug-in skip when it can't be read; those on the stub or the
// default plug-in don't. Audio passes between test and program through files with per-process
// names, so nothing is shared from one test to the next.
const double PI = 3.14159265358979323846;
const std::string TUBE = std::string(ZAM_DIR) + "/ZamTube.clap";
const std::string EQ2 = std::string(ZAM_DIR) + "/ZamEQ2.clap";

// GTEST_SKIP returns from the function it stands in, so this belongs in the test body itself,
// ahead of the first use of the path. Inside a helper it would leave only the helper.
#define NEED(path) \
    if (access((path).c_str(), R_OK) != 0) GTEST_SKIP() << (path) << " not installed"

TEST(RenderSet, NamesIdsNumbersAndChoiceTexts) {
    NEED(TUBE);
    clh::InstancePtr in = clh::open_instance(TUBE);
    ASSERT_TRUE(in);
    // ZamTube: 3 "Treble" 0..10; 4 "Tone Stack Model" 0..24 whose texts include
    // 21 "Fender Blues Junior", 22 "Fender", 23 "Fender Hot Rod", 16/17 "Ampeg ...".
    struct Ok {
        const char* text;
        clap_id id;
        double value;
    };
    // "Fender" must give 22 although 21 and 23 begin with the same word, so an exact text beats a
    // longer one. "tone=fender hot" shows that name and text may both be shortened and that case
    // doesn't matter. A value that is a plain number, such as 5, is taken as the value itself.
    for (const Ok& c : {Ok{"Treble=7", 3, 7}, Ok{" treble = 2.5", 3, 2.5}, Ok{"3=4", 3, 4},
                        Ok{"Tone Stack Model=Fender", 4, 22}, Ok{"tone=fender hot", 4, 23},
                        Ok{"Tone Stack Model=5", 4, 5}, Ok{"Bass=+3", 1, 3}}) {
        // Fresh for each row, so a result left by an earlier row can't make a later one pass.
        k70r::ParamAssign a;
        std::string err;
        ASSERT_TRUE(k70r::resolve_assignment(*in, c.text, &a, &err)) << c.text << ": " << err;
        EXPECT_EQ(a.id, c.id) << c.text;
        EXPECT_EQ(a.value, c.value) << c.text;
    }
    struct Bad {
        const char* text;
        const char* says;
    };
    // "Ampeg" begins two of the choice texts and equals neither, so it must be refused instead of
    // settling on the first. 11 is a good number just past the 0..10 range and has its own
    // message, distinct from text that isn't a number.
    for (const Bad& c : {Bad{"Foo=1", "unknown parameter 'Foo'"}, Bad{"Treble=abc", "bad value 'abc'"},
                         Bad{"Treble=11", "outside its range"}, Bad{"Treble", "NAME=VALUE"},
                         Bad{"Tone Stack Model=Ampeg", "bad value"}, Bad{"Treble=", "bad value"},
                         Bad{"99=1", "unknown parameter"}}) {
        k70r::ParamAssign a;
        std::string err;
        EXPECT_FALSE(k70r::resolve_assignment(*in, c.text, &a, &err)) << c.text;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.text << ": " << err;
    }
}

// Interleaved frames of `ch` channels, channel c a sine of 110 * (c + 1) Hz with
// amplitude 0.3 / (c + 1).
std::vector<float> tones(uint32_t ch, uint32_t frames) {
    std::vector<float> x(size_t(ch) * frames);
    // Index f * ch + c puts the channels of a frame side by side: with two channels, frame 3 of
    // channel 1 lands at index 7. The pitch holds only for files written at 48000 Hz.
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < ch; ++c)
            x[size_t(f) * ch + c] = float(0.3 / (c + 1) * std::sin(2 * PI * 110.0 * (c + 1) * f / 48000.0));
    return x;
}

TEST(RenderChain, StubGainOnMonoAndThreeChannelFiles) {
    // The stub has stereo ports that it will not reconfigure for outputs: a mono file
    // feeds both inputs of one instance, a 3-channel file needs two instances whose
    // second one sees channel 2 twice. Gain 0.5 makes every output half its input.
    clh::ModulePtr m = clh::load_module(CLHOST_STUB_PATH);
    ASSERT_TRUE(m);
    for (uint32_t ch : {1u, 2u, 3u}) {
        k70r::ChainSetup s;
        s.file_channels = ch;
        s.block = 64;
        s.params = {{10, "Gain", 0.5}};
        k70r::Chain c;
        std::string err;
        ASSERT_TRUE(k70r::open_chain(c, m, s, &err)) << err;
        EXPECT_EQ(c.inst.size(), ch == 3 ? 2u : 1u);
        // The 9 is a marker: half of any input sample is at most 0.15, so an output sample that
        // run_block leaves unwritten fails the comparison below.
        std::vector<float> x = tones(ch, 64), y(x.size(), 9.0f);
        // 50 frames are fewer than the 64 the chain was opened for, so this also covers a short
        // block. The frames after them are not compared.
        ASSERT_TRUE(k70r::run_block(c, x.data(), y.data(), 50));
        // Exact equality is fair here, because halving a float of this size only changes its
        // exponent and rounds nothing.
        for (size_t i = 0; i < size_t(50) * ch; ++i) ASSERT_EQ(y[i], x[i] * 0.5f) << ch << " ch, " << i;
        k70r::close_chain(c);
    }
}

TEST(RenderChain, StereoFileThroughMonoZamEQ2KeepsChannelsApart) {
    NEED(EQ2);
    clh::ModulePtr m = clh::load_module(EQ2);
    k70r::ChainSetup s;
    s.file_channels = 2;
    s.block = 256;
    k70r::Chain c;
    std::string err;
    ASSERT_TRUE(k70r::open_chain(c, m, s, &err)) << err;
    ASSERT_EQ(c.inst.size(), 2u) << "one mono instance per channel";
    // 80 blocks of 256 frames. Two interleaved channels make a block 512 samples long, which is
    // the step used for both pointers below.
    std::vector<float> x = tones(2, 256 * 80), y(x.size());
    for (size_t b = 0; b < 80; ++b)
        ASSERT_TRUE(k70r::run_block(c, x.data() + b * 512, y.data() + b * 512, 256));
    // ZamEQ2 with all bands at 0 dB is flat: each channel keeps its own level.
    for (int ch = 0; ch < 2; ++ch) {
        double si = 0, so = 0;
        // Only the second half, frames 10240 to 20479, is measured, so that whatever the filters
        // do at the start stays out of the sums.
        for (size_t f = 256 * 40; f < 256 * 80; ++f) {
            si += double(x[f * 2 + ch]) * x[f * 2 + ch];
            so += double(y[f * 2 + ch]) * y[f * 2 + ch];
        }
        // Channel 0 has amplitude 0.3 and channel 1 has 0.15, so swapped channels would give
        // ratios near 0.5 and 2, far outside the tolerance.
        EXPECT_NEAR(std::sqrt(so / si), 1.0, 0.06) << "channel " << ch;
    }
}

TEST(RenderLevels, ClosedForms) {
    // 20 * log10(0.5) = -6.0206. Zero has no finite logarithm, which is why silence is tested
    // apart, here and in the formatted text.
    EXPECT_NEAR(k70r::to_dbfs(0.5), -6.0206, 1e-4);
    EXPECT_TRUE(std::isinf(k70r::to_dbfs(0.0)));
    char buf[32];
    EXPECT_STREQ(k70r::format_dbfs(0.0, buf, sizeof buf), "-inf dBFS");
    EXPECT_STREQ(k70r::format_dbfs(1.0, buf, sizeof buf), "+0.0 dBFS");
    // A full-scale sine over whole periods: peak 1, RMS 1/sqrt(2); a NaN is left out.
    std::vector<float> x(4800);
    // 100 Hz at 48000 Hz is 480 samples a period, so 4800 samples hold ten whole periods and the
    // mean square is one half. The 0.1 phase puts the crest between two samples, hence a tolerance
    // on the peak.
    for (size_t i = 0; i < x.size(); ++i) x[i] = float(std::sin(2 * PI * 100.0 * i / 48000.0 + 0.1));
    k70r::Levels l;
    k70r::add_samples(l, x.data(), x.size());
    EXPECT_NEAR(l.peak, 1.0, 1e-3);
    EXPECT_NEAR(k70r::rms(l), 1.0 / std::sqrt(2.0), 1e-4);
    float nan = NAN;
    // l keeps adding up over calls, so this one sample joins the 4800 before it: it clears the
    // finite flag but must leave the peak alone.
    k70r::add_samples(l, &nan, 1);
    EXPECT_FALSE(l.finite);
    EXPECT_NEAR(l.peak, 1.0, 1e-3);
}

TEST(RenderDemo, PluckedBassPhrase) {
    std::vector<float> x = k70r::demo_phrase(48000);
    // 216000 samples: the four seconds of notes that the slots below cover, and half a second
    // after them.
    ASSERT_EQ(x.size(), size_t(4.5 * 48000));
    float peak = 0;
    for (float v : x) peak = std::max(peak, std::fabs(v));
    EXPECT_FLOAT_EQ(peak, 0.5f);
    // Every eighth note of the four-second line is plucked: no empty slot.
    for (int slot = 0; slot < 16; ++slot) {
        double e = 0;
        for (int i = 0; i < 12000; ++i) e += double(x[slot * 12000 + i]) * x[slot * 12000 + i];
        EXPECT_GT(std::sqrt(e / 12000), 0.01) << "slot " << slot;
    }
    // The first note is a low E (41.2 Hz): the autocorrelation of its first 0.2 s
    // peaks at one period, 48000 / 41.2 = 1165 samples.
    int best = 0;
    double bestv = -1e9;
    // These lags stand for 80 Hz down to 24 Hz. Very short lags are left out because any signal
    // resembles itself there, and two periods, about 2330 samples, lie past the end.
    for (int lag = 600; lag < 2000; ++lag) {
        double a = 0;
        // The highest index read is 9599 + 1999 = 11598, still inside the first slot of 12000, so
        // the second note can't disturb the result.
        for (int i = 0; i < 9600; ++i) a += double(x[i]) * x[i + lag];
        if (a > bestv) bestv = a, best = lag;
    }
    // Six samples in 1165 are about 0.2 Hz at this pitch.
    EXPECT_NEAR(best, 1165, 6);
}

TEST(RenderFile, OutputFormatsAndSameFile) {
    // The extension picks the container whatever its case, and the second argument supplies the
    // sample format to keep. With 0 there is nothing to keep and 24 bits are used.
    EXPECT_EQ(k70r::output_format("a.WAV", 0), SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    EXPECT_EQ(k70r::output_format("a.flac", SF_FORMAT_WAV | SF_FORMAT_PCM_16),
              SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    EXPECT_EQ(k70r::output_format("a.flac", SF_FORMAT_WAV | SF_FORMAT_FLOAT),
              SF_FORMAT_FLAC | SF_FORMAT_PCM_24)
        << "FLAC holds no floats";
    EXPECT_EQ(k70r::output_format("a.txt", 0), 0);
    // The dot belongs to a folder, so the file itself has no extension and the format is unknown.
    EXPECT_EQ(k70r::output_format("dir.wav/a", 0), 0);
    std::string p = tmpPath("k70_same");
    { std::ofstream(p) << "x"; }
    // The two strings differ but lead to one file, so comparing the names as text would not be
    // enough.
    EXPECT_TRUE(k70r::same_file(p, tmpPath("./k70_same")));
    EXPECT_FALSE(k70r::same_file(p, p + "-missing"));
    std::remove(p.c_str());
}

// ---------------------------------------------------------------- the program

TEST(RenderProgram, RendersAWavThroughZamEQ2) {
    NEED(EQ2);
    std::string in = tmpPath("k70r_in.wav"), out = tmpPath("k70r_out.flac");
    std::vector<float> x = tones(2, 48000);
    ASSERT_TRUE(write_wav(in, x, 2));
    // run() hands this line to a shell, so the parameter name with its space needs the single
    // quotes.
    Ran r = run("--plugin " + EQ2 + " --set 'Master Gain=-6' --block 300 " + in + " " + out);
    ASSERT_EQ(r.code, 0) << r.err;
    // 20 * log10(0.3) = -10.46, which prints as -10.5; the louder channel sets the peak.
    EXPECT_NE(r.out.find("input:  peak -10.5 dBFS"), std::string::npos) << r.out;   // 0.3
    SF_INFO i;
    std::vector<float> y = read_wav(out, &i);
    // read_wav returns no samples when it can't open the file. These two checks stop the test
    // before the loop indexes y up to 95999.
    ASSERT_EQ(i.channels, 2);
    ASSERT_EQ(i.frames, 48000);
    EXPECT_EQ(i.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    for (int ch = 0; ch < 2; ++ch) {
        double si = 0, so = 0;
        for (size_t f = 24000; f < 48000; ++f) {
            si += double(x[f * 2 + ch]) * x[f * 2 + ch];
            so += double(y[f * 2 + ch]) * y[f * 2 + ch];
        }
        // -6 dB is a factor of 10^(-6/20) = 0.501.
        EXPECT_NEAR(std::sqrt(so / si), std::pow(10.0, -6.0 / 20.0), 0.02) << "channel " << ch;
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
}

// The plug-in's reported latency is compensated: through the Corvane K70-II (the
// default plug-in) the file is the plug-in's own output moved earlier by exactly the
// latency it reports (rendered here through the host library, block by block), and it
// keeps its length.
TEST(RenderProgram, OutputLinesUpWithTheInput) {
    std::string in = tmpPath("k70r_imp.wav"), out = tmpPath("k70r_imp_out.wav");
    std::vector<float> x(4800, 0.0f);
    x[1000] = 0.5f;
    ASSERT_TRUE(write_wav(in, x, 1));
    Ran r = run("--block 256 " + in + " " + out);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("latency:"), std::string::npos) << r.out;
    SF_INFO i;
    std::vector<float> y = read_wav(out, &i);
    ASSERT_EQ(i.frames, 4800);

    clh::InstancePtr p = clh::open_instance(K70_CLAP_PATH);
    ASSERT_TRUE(p);
    ASSERT_TRUE(clh::activate(*p, 48000, 1, 256));
    const uint32_t lat = clh::latency(*p);
    // With a latency of zero, the shifted comparison below would pass without any compensation
    // having taken place.
    ASSERT_GT(lat, 0u);
    // The loop renders whole blocks only and may leave up to 255 samples at the end untouched. The
    // extra 256 make sure that the last index compared, 4799 + lat, has been rendered.
    std::vector<float> raw(x.size() + lat + 256, 0.0f), src(raw.size(), 0.0f);
    std::copy(x.begin(), x.end(), src.begin());
    for (size_t pos = 0; pos + 256 <= raw.size(); pos += 256) {
        const float* ins[1] = {src.data() + pos};
        float* outs[1] = {raw.data() + pos};
        clh::process_f32(*p, ins, 1, outs, 1, 256);
    }
    // Bit-exact equality depends on the same block size, 256, in the program run and in this loop.
    for (size_t k = 0; k < y.size(); ++k) ASSERT_EQ(y[k], raw[k + lat]) << k;
    double peak = 0;
    size_t at = 0;
    for (size_t k = 0; k < y.size(); ++k)
        if (std::fabs(y[k]) > peak) {
            peak = std::fabs(y[k]);
            at = k;
        }
    EXPECT_GE(at, 1000u);   // the strongest answer comes at or after the impulse's own sample
    EXPECT_LT(at, 1010u);
    std::remove(in.c_str());
    std::remove(out.c_str());
}

TEST(RenderProgram, ErrorsAreOneLineAndNeverTouchTheInput) {
    NEED(TUBE);
    std::string in = tmpPath("k70r_keep.wav");
    ASSERT_TRUE(write_wav(in, tones(1, 4800), 1));
    SF_INFO i0;
    std::vector<float> before = read_wav(in, &i0);
    const std::string P = "--plugin " + TUBE + " ";
    struct Case {
        std::string args;
        const char* says;
    };
    // The first two rows and the last aim a write at the input: by its own path, by a second
    // spelling of that path, and as the state file. The others break one argument each.
    for (const Case& c :
         {Case{P + in + " " + in, "is the input file"},
          Case{P + in + " " + tmpPath("./k70r_keep.wav"), "is the input file"},
          Case{P + "--set Nope=1 " + in + " " + in + ".o.wav", "unknown parameter"},
          Case{P + "--set Treble=loud " + in + " " + in + ".o.wav", "bad value"},
          Case{P + "/nonexistent.wav " + in + ".o.wav", "does not exist"},
          Case{"--plugin /nonexistent.clap " + in + " " + in + ".o.wav", "cannot load plug-in"},
          Case{P + "--state-out " + in + " " + in + " " + in + ".o.wav", "input file"}}) {
        Ran r = run(c.args);
        EXPECT_NE(r.code, 0) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
        // One newline in the whole of stderr means a single finished line, with no trace or second
        // message after it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    SF_INFO i1;
    // Read again only after all the runs, so damage done by any one of them shows. A file that can
    // no longer be opened reads as empty and differs too.
    EXPECT_EQ(read_wav(in, &i1), before);
    std::remove(in.c_str());
}

TEST(RenderProgram, ListAndDemo) {
    NEED(TUBE);
    Ran l = run("--plugin " + TUBE + " --list");
    ASSERT_EQ(l.code, 0) << l.err;
    EXPECT_NE(l.out.find("Tone Stack Model"), std::string::npos);
    EXPECT_NE(l.out.find("1959 Bassman 5F6-A"), std::string::npos) << "default text of the choice";
    std::string out = tmpPath("k70r_demo.wav");
    // --demo takes the place of an input file, so the only path given is the output.
    Ran d = run("--plugin " + TUBE + " --stereo --demo " + out);
    ASSERT_EQ(d.code, 0) << d.err;
    EXPECT_NE(d.out.find(out), std::string::npos) << "says where it went";
    EXPECT_NE(d.out.find("output: peak"), std::string::npos);
    SF_INFO i;
    std::vector<float> y = read_wav(out, &i);
    EXPECT_EQ(i.samplerate, 48000);
    EXPECT_EQ(i.channels, 2);
    double e = 0;
    for (float v : y) e += double(v) * v;
    // The sum of squares over all samples of both channels; a silent or nearly silent file stays
    // below 1.
    EXPECT_GT(e, 1.0);
    std::remove(out.c_str());
}

}   // namespace
