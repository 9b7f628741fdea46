#include "vst3/params.h"

#include <charconv>
#include <cmath>

namespace k70vst3 {

const ParamRange* ParamMap::find(uint32_t id) const {
    for (const ParamRange& r : params)
        if (r.id == id) return &r;
    return nullptr;
}

bool readParamMap(const clap_plugin_t* plug, ParamMap& map) {
    auto ext = static_cast<const clap_plugin_params_t*>(plug->get_extension(plug, CLAP_EXT_PARAMS));
    if (!ext) return false;
    map.params.clear();
    const uint32_t n = ext->count(plug);
    for (uint32_t i = 0; i < n; ++i) {
        clap_param_info_t info{};
        if (!ext->get_info(plug, i, &info) || !(info.max_value > info.min_value)) return false;
        ParamRange r;
        r.id = info.id;
        r.min = info.min_value;
        r.max = info.max_value;
        r.def = info.default_value;
        r.steps =
            (info.flags & CLAP_PARAM_IS_STEPPED) ? int32_t(std::lround(info.max_value - info.min_value)) : 0;
        r.name = info.name;
        map.params.push_back(r);
    }
    return true;
}

double toNormalized(const ParamRange& r, double plain) {
    if (!std::isfinite(plain)) plain = r.def;
    plain = plain < r.min ? r.min : (plain > r.max ? r.max : plain);
    if (r.steps > 0) return std::round(plain - r.min) / r.steps;
    return (plain - r.min) / (r.max - r.min);
}

namespace {

// Significant digits of the shortest decimal text that reads back as x.
int digitsOf(double x) {
    char buf[32];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, x);
    int n = 0;
    bool lead = true;
    for (const char* p = buf; p < r.ptr && *p != 'e'; ++p) {
        if (*p < '0' || *p > '9') continue;
        if (lead && *p == '0') continue;
        lead = false;
        ++n;
    }
    return n;
}

}   // namespace

double toPlain(const ParamRange& r, double normalized) {
    if (!std::isfinite(normalized)) return r.def;
    const double n = normalized < 0.0 ? 0.0 : (normalized > 1.0 ? 1.0 : normalized);
    if (r.steps > 0) return r.min + std::round(n * r.steps);
    const double p = r.min + n * (r.max - r.min);
    // The product is rounded twice, so p may lie a few doubles off the plain value n
    // was made from; and where the range is wide, several doubles normalize to the same
    // n. Of the doubles near p that normalize back to exactly n, the one with the
    // shortest decimal text is the value a player or a host typed (250, not
    // 250.00000000000003); a tie goes to the one nearest p.
    double best = p;
    int bestDigits = toNormalized(r, p) == n ? digitsOf(p) : 99;
    double lo = p, hi = p;
    for (int k = 0; k < 4; ++k) {
        lo = std::nextafter(lo, -INFINITY);
        hi = std::nextafter(hi, INFINITY);
        for (const double x : {hi, lo}) {
            if (x < r.min || x > r.max || toNormalized(r, x) != n) continue;
            const int d = digitsOf(x);
            if (d < bestDigits) {
                best = x;
                bestDigits = d;
            }
        }
    }
    return best < r.min ? r.min : (best > r.max ? r.max : best);
}

}   // namespace k70vst3
