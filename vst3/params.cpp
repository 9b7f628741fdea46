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

double toPlain(const ParamRange& r, double normalized) {
    if (!std::isfinite(normalized)) return r.def;
    const double n = normalized < 0.0 ? 0.0 : (normalized > 1.0 ? 1.0 : normalized);
    if (r.steps > 0) return r.min + std::round(n * r.steps);
    const double p = r.min + n * (r.max - r.min);
    // p is rounded twice, and near the middle of a range around zero the subtraction
    // loses most of its digits: p may lie many doubles off the plain value n was made
    // from, and many doubles normalize to this same n. Of them, the one with the
    // fewest decimals is the value a player or a host set (0 rather than 1.4e-06, 0.1
    // rather than 0.0999999999999996, 250 rather than 250.00000000000003): p rounded to
    // 0, 1, 2, ... decimals, the first that normalizes back to n. Hosts that keep
    // normalized values in single precision (Ardour among them) send the float nearest
    // to the value's normalized value: a normalized value that is a float matches a
    // plain value whose normalized value rounds to that float, so that -4.5 dB typed in
    // such a host stays -4.5 dB.
    const bool single = double(float(n)) == n;
    char buf[64];
    for (int decimals = 0; decimals <= 17 && std::fabs(p) < 1e15; ++decimals) {
        const std::to_chars_result w =
            std::to_chars(buf, buf + sizeof buf, p, std::chars_format::fixed, decimals);
        double q;
        if (w.ec != std::errc() || std::from_chars(buf, w.ptr, q).ec != std::errc() || q < r.min || q > r.max)
            continue;
        const double m = toNormalized(r, q);
        if (m == n || (single && float(m) == float(n))) return q;
    }
    return p < r.min ? r.min : (p > r.max ? r.max : p);
}

}   // namespace k70vst3
