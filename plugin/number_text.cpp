#include "plugin/number_text.h"

#include <charconv>
#include <cmath>

const char* readNumber(const char* b, const char* e, double& v) {
    const char* p = b;
    if (p < e && (*p == '+' || *p == '-')) ++p;
    // A digit or a point must follow: no "inf", "nan", hex or a second sign.
    if (p == e || !((*p >= '0' && *p <= '9') || *p == '.')) return nullptr;
    double x = 0.0;
    const std::from_chars_result r = std::from_chars(p, e, x, std::chars_format::general);
    if (r.ec != std::errc() || !std::isfinite(x)) return nullptr;
    v = *b == '-' ? -x : x;
    return r.ptr;
}
