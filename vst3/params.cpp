#include "vst3/params.h"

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

double toPlain(const ParamRange& r, double normalized) {
    if (!std::isfinite(normalized)) return r.def;
    const double n = normalized < 0.0 ? 0.0 : (normalized > 1.0 ? 1.0 : normalized);
    if (r.steps > 0) return r.min + std::round(n * r.steps);
    const double p = r.min + n * (r.max - r.min);
    if (toNormalized(r, p) == n) return p;
    // The product is rounded twice; of the doubles next to it, the one that normalizes
    // back to exactly n is the plain value n was made from.
    double lo = p, hi = p;
    for (int k = 0; k < 4; ++k) {
        lo = std::nextafter(lo, -INFINITY);
        hi = std::nextafter(hi, INFINITY);
        if (hi <= r.max && toNormalized(r, hi) == n) return hi;
        if (lo >= r.min && toNormalized(r, lo) == n) return lo;
    }
    return p < r.min ? r.min : (p > r.max ? r.max : p);
}

}   // namespace k70vst3
