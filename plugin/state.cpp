// Saved state: seventeen lines "key=value\n", parameters 0..15 then 999 for the
// measured input reference. Reading is lenient: any order, any subset, unknown keys
// and a missing final line feed are fine.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "plugin/extensions.h"
#include "plugin/params.h"

namespace {

constexpr size_t MAX_STATE = 65536;

bool st_save(const clap_plugin_t* plugin, const clap_ostream_t* stream) {
    Plugin& p = *self(plugin);
    char buf[1024];
    int len = 0;
    for (int k = 0; k < k70::N_PARAMS; ++k)
        len += std::snprintf(buf + len, sizeof(buf) - len, "%d=%.17g\n", k, p.param[k].load());
    len +=
        std::snprintf(buf + len, sizeof(buf) - len, "%d=%.17g\n", k70::STATE_KEY_REF_PEAK, p.refPeak.load());
    int done = 0;
    while (done < len) {
        const int64_t w = stream->write(stream, buf + done, uint64_t(len - done));
        if (w <= 0) return false;
        done += int(w);
    }
    return true;
}

bool st_load(const clap_plugin_t* plugin, const clap_istream_t* stream) {
    Plugin& p = *self(plugin);
    std::string text;
    char chunk[256];
    for (;;) {
        const int64_t r = stream->read(stream, chunk, sizeof(chunk));
        if (r <= 0) break;
        text.append(chunk, size_t(r));
        if (text.size() > MAX_STATE) return false;
    }
    // A project that stored nothing is not a state: keep what the instance has.
    if (text.empty()) return false;

    double before[k70::N_PARAMS];
    for (int k = 0; k < k70::N_PARAMS; ++k) before[k] = p.param[k].load();
    const double refBefore = p.refPeak.load();

    // The reference is stored once, at the end: the audio thread must never see the
    // transient 0 of a state being read.
    double ref = 0.0;
    bool hadRef = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const int key = int(std::strtol(line.substr(0, eq).c_str(), nullptr, 10));
        const double v = std::strtod(line.c_str() + eq + 1, nullptr);
        if (key == k70::STATE_KEY_REF_PEAK) {
            ref = std::isfinite(v) && v > 0 ? std::min(v, 1000.0) : 0.0;
        } else if (key >= 0 && key < k70::N_PARAMS && std::isfinite(v)) {
            p.param[key].store(clampParam(key, v));
            if (key == k70::P_REFERENCE) hadRef = true;
        }
    }
    // States written before the input reference existed ran at a fixed 0 dBFS.
    if (!hadRef) p.param[k70::P_REFERENCE].store(1.0);
    p.refPeak.store(ref);
    p.dirty.store(true);

    bool changed = p.refPeak.load() != refBefore;
    for (int k = 0; k < k70::N_PARAMS; ++k) changed |= p.param[k].load() != before[k];
    if (changed && p.host && p.host->get_extension) {
        auto hp = static_cast<const clap_host_params_t*>(p.host->get_extension(p.host, CLAP_EXT_PARAMS));
        if (hp && hp->rescan) hp->rescan(p.host, CLAP_PARAM_RESCAN_VALUES);
    }
    return true;
}

}   // namespace

const clap_plugin_state_t EXT_STATE = {st_save, st_load};
