/*
 * Plans output paths for a list of inputs, then renders them on several threads. The plan settles
 * clashes first and marks them in each item's error, which run_batch reads to skip the render but
 * still report the item. Items keep the order of the inputs, though reports may come in another
 * order.
 */
#include "batch.h"

#include "audio_file.h"

#include <atomic>
#include <map>
#include <thread>

namespace k70r {

std::string batch_output(const std::string& dir, const std::string& input, const std::string& ext,
                         std::string* err) {
    const size_t slash = input.rfind('/');
    const std::string base = slash == std::string::npos ? input : input.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") {
        *err = "no file name in " + input;
        return "";
    }
    const size_t dot = base.rfind('.');
    // A leading dot belongs to the name. With no ext, a.b.mp3 becomes a.b.wav; with ext flac it
    // becomes a.b.flac.
    const std::string stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
    std::string name = base;
    if (!ext.empty()) name = stem + "." + ext;
    else if (!output_format(base, 0)) name = stem + ".wav";
    return (dir.empty() || dir.back() == '/' ? dir : dir + "/") + name;
}

std::vector<BatchItem> plan_batch(const std::string& dir, const std::vector<std::string>& inputs,
                                  const std::string& ext) {
    std::vector<BatchItem> items(inputs.size());
    std::map<std::string, size_t> taken;   // output path -> first item
    for (size_t i = 0; i < inputs.size(); ++i) {
        BatchItem& it = items[i];
        it.job.in = inputs[i];
        it.job.out = batch_output(dir, inputs[i], ext, &it.error);
        if (!it.error.empty()) continue;
        // emplace keeps the earlier entry, so the first input to claim a path retains it and later
        // ones are refused.
        auto [at, fresh] = taken.emplace(it.job.out, i);
        if (!fresh) {
            it.error = inputs[i] + " and " + inputs[at->second] + " would both write " + it.job.out;
            continue;
        }
        // Compares with each input, the item's own included; same_file also catches links and
        // other spellings of a path.
        for (const std::string& other : inputs)
            if (other == it.job.out || same_file(other, it.job.out))
                it.error = "the output " + it.job.out + " would replace the input " + other;
    }
    return items;
}

void run_batch(const RenderSettings& s, std::vector<BatchItem>& items, unsigned threads, Progress* progress,
               const std::function<void(const BatchItem&)>& report) {
    std::atomic<size_t> next{0};
    auto work = [&] {
        // The atomic increment hands each index to one worker, so items need no lock; report can
        // run on several threads at once.
        for (size_t i; (i = next++) < items.size();) {
            BatchItem& it = items[i];
            if (it.error.empty()) {
                it.result = render(s, it.job, progress);
                if (!it.result.ok) it.error = it.result.error;
            }
            report(it);
        }
    };
    // Zero threads, or an empty list, still leaves one worker: the calling thread.
    threads = std::max(1u, std::min<unsigned>(threads, unsigned(items.size())));
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
}

}   // namespace k70r
