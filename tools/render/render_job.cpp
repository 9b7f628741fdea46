// One render: source, chain, latency compensation, levels, and the output file.
#include "render_job.h"

#include "audio_file.h"
#include "chain.h"
#include "demo_phrase.h"
#include "out_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace k70r {

namespace {

// Where the audio comes from: a file or the built-in phrase.
struct Source {
    // A set handle means a file, owned and closed here; null means the samples in mem.
    SNDFILE* sf = nullptr;
    std::vector<float> mem;   // interleaved
    size_t pos = 0;
    uint32_t channels = 1;
    int format = SF_FORMAT_FLOAT;   // the demo keeps float samples: a driven amp is not clipped
    double rate = 48000;
    uint64_t total = 0;

    ~Source() {
        if (sf) sf_close(sf);
    }
    // Returns frames, not samples, and 0 at the end. pos counts samples, so it moves by n *
    // channels.
    uint32_t read(float* dst, uint32_t frames) {
        if (sf) return uint32_t(sf_readf_float(sf, dst, frames));
        size_t n = std::min<size_t>(frames, (mem.size() - pos) / channels);
        std::memcpy(dst, mem.data() + pos, n * channels * sizeof(float));
        pos += n * channels;
        return uint32_t(n);
    }
};

bool exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

bool open_source(Source& src, const RenderJob& job, bool stereo_demo, std::string* err) {
    if (job.in.empty()) {
        std::vector<float> mono = demo_phrase(src.rate);
        src.channels = stereo_demo ? 2 : 1;
        src.mem.resize(mono.size() * src.channels);
        // The stereo phrase is the mono one copied into both channels.
        for (size_t i = 0; i < mono.size(); ++i)
            for (uint32_t c = 0; c < src.channels; ++c) src.mem[i * src.channels + c] = mono[i];
        src.total = mono.size();
        return true;
    }
    // The system's reason first (permissions, a folder), libsndfile's after.
    const int fd = open(job.in.c_str(), O_RDONLY);
    if (fd < 0) {
        *err = "cannot read " + job.in + ": " + std::strerror(errno);
        return false;
    }
    // The descriptor only served to get errno's reason; sf_open opens the path again by itself.
    close(fd);
    SF_INFO info{};
    src.sf = sf_open(job.in.c_str(), SFM_READ, &info);
    if (!src.sf) {
        *err = "cannot read " + job.in + ": " + sf_strerror(nullptr);
        return false;
    }
    src.channels = uint32_t(info.channels);
    src.rate = info.samplerate;
    src.format = info.format;
    src.total = info.frames > 0 ? uint64_t(info.frames) : 0;
    return true;
}

RenderResult failed(const std::string& why) {
    RenderResult r;
    r.error = why;
    return r;
}

}   // namespace

std::string check_job(const RenderJob& job) {
    if (!job.in.empty()) {
        if (!exists(job.in)) return "input file " + job.in + " does not exist";
        if (job.in == job.out || same_file(job.in, job.out))
            return "the output file is the input file: " + job.out;
    }
    // Only the file type matters here, so the source format is given as 0; render() asks again
    // with the real one once the source is open.
    if (!output_format(job.out, 0))
        return "unknown output file type: " + job.out + " (use .wav, .flac, .aiff, .ogg, .caf, .w64 or .au)";
    return "";
}

// Opens the file just for its frame count and rate and decodes no audio: 96000 frames at 48000
// give 2.0.
double audio_seconds(const std::string& path) {
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    if (!sf) return 0.0;
    sf_close(sf);
    return info.frames > 0 && info.samplerate > 0 ? double(info.frames) / info.samplerate : 0.0;
}

// The source and the chain are opened before the output, so their failures come before a temporary
// exists. From out_open on, each failing path must end in out_discard or out_commit, or the
// temporary would stay behind.
RenderResult render(const RenderSettings& s, const RenderJob& job, Progress* progress) {
    const auto t0 = std::chrono::steady_clock::now();
    std::string err = check_job(job);
    if (!err.empty()) return failed(err);
    Source src;
    if (!open_source(src, job, s.stereo_demo, &err)) return failed(err);
    const int fmt = output_format(job.out, src.format);

    ChainSetup cs;
    cs.file_channels = src.channels;
    cs.sample_rate = src.rate;
    cs.block = s.block;
    cs.params = s.params;
    cs.state = s.state;
    cs.preset = s.preset;
    Chain chain;
    if (!open_chain(chain, s.module, cs, &err)) return failed(err);

    SF_INFO oi{};
    oi.samplerate = int(src.rate);
    oi.channels = int(src.channels);
    oi.format = fmt;
    OutFile out;
    if (!out_open(out, job.out, oi, &err)) return failed(err);

    RenderResult r;
    r.channels = src.channels;
    r.rate = src.rate;
    r.plugin_name = chain.inst[0]->plugin->desc->name ? chain.inst[0]->plugin->desc->name : "?";
    // Input and output blocks have the same size, because the chain gives back as many channels as
    // the source has.
    std::vector<float> ib(size_t(s.block) * src.channels), ob(ib.size());
    bool ok = true;
    // The plug-in's latency is compensated: its first `latency` output frames are dropped
    // and as many frames of silence follow the input, so the file lines up with the input.
    r.latency = clh::latency(*chain.inst[0]);
    // With latency 700, blocks of 512 and 1000 input frames, the chain gets 512 and 488 frames,
    // then 512 and 188 of silence. The first block is dropped whole, the second loses 188, and 300
    // + 512 + 188 = 1000 frames are written.
    uint64_t skip = r.latency, tail = r.latency;
    for (;;) {
        uint32_t n = src.read(ib.data(), s.block);
        // After the end of the input read() keeps returning 0, so the loop stays in padding until
        // tail is used up; with no latency it stops at once.
        const bool padding = n == 0;
        if (padding) {
            if (tail == 0) break;
            n = uint32_t(std::min<uint64_t>(s.block, tail));
            // The buffer still holds the last input block, which would otherwise be played again.
            std::fill(ib.begin(), ib.end(), 0.0f);
            tail -= n;
        }
        // run_block stands before ok, so it still runs after an earlier failure, and ok stays
        // false once a block has failed.
        ok = run_block(chain, ib.data(), ob.data(), n) && ok;
        // The padding counts neither in the input level nor in r.frames nor in the progress, which
        // all describe the input alone.
        if (!padding) add_samples(r.in, ib.data(), uint64_t(n) * src.channels);
        const uint32_t drop = uint32_t(std::min<uint64_t>(skip, n));
        skip -= drop;
        const uint32_t keep = n - drop;
        const float* first = ob.data() + size_t(drop) * src.channels;
        add_samples(r.out, first, uint64_t(keep) * src.channels);
        if (keep > 0 && !out_write(out, first, keep)) {
            // The reason is copied before out_discard closes the handle it is read from.
            const std::string why = sf_strerror(out.sf);
            out_discard(out);
            return failed("cannot write " + job.out + ": " + why);
        }
        if (!padding) {
            r.frames += n;
            if (progress) progress->advance(n / src.rate);
        }
    }
    if (!ok) {
        out_discard(out);
        return failed("the plug-in reported a processing error; nothing was written");
    }
    // The state is taken while the instance is still open and before the commit, so a failed save
    // leaves no output file.
    if (s.save_state && !clh::save_state(*chain.inst[0], &r.state)) {
        out_discard(out);
        return failed(chain.inst[0]->state ? "the plug-in failed to save its state"
                                           : "the plug-in has no state support");
    }
    close_chain(chain);
    if (!out_commit(out, &err)) return failed(err);
    const int sub = fmt & SF_FORMAT_SUBMASK;
    // Float and double files keep samples above 1.0, so only the other sample formats count as
    // clipped; a peak of exactly 1.0 does not.
    r.clipped = r.out.peak > 1.0 && sub != SF_FORMAT_FLOAT && sub != SF_FORMAT_DOUBLE;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.ok = true;
    return r;
}

}   // namespace k70r
