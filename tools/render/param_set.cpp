// Resolving `--set` assignments against the plug-in's parameter list.
#include "param_set.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace k70r {

namespace {

// Strips spaces and tabs only; text made of nothing else comes back empty, which the callers treat
// as no value or no name.
std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The whole text is one number (strtod syntax, so "+3", "-2.5", "1e-3").
bool plain_number(const std::string& t, double* v) {
    if (t.empty()) return false;
    // strtod sets errno on a range error but never clears it, so an old ERANGE would otherwise
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    double d = std::strtod(t.c_str(), &end);
    // Refuses text with no number, text with something after it ("3 dB"), values too large or too
    // small for a double, and "inf" or "nan", which strtod itself accepts.
    if (end == t.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(d)) return false;
    *v = d;
    return true;
}

bool leading_number(const std::string& t) {
    char* end = nullptr;
    std::strtod(t.c_str(), &end);
    return end != t.c_str();
}

bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool in_range(const clh::ParamInfo& p, double v, const std::string& text, std::string* err) {
    // The tolerance grows with the range, so rounding at an end does not refuse a value: 1e-9 for
    // 0..1, about 2e-5 for 20..20000. A value within it is passed on as it is, not clamped.
    const double tol = 1e-9 * std::max(1.0, std::fabs(p.max - p.min));
    if (v >= p.min - tol && v <= p.max + tol) return true;
    char buf[160];
    std::snprintf(buf, sizeof buf, "%g..%g", p.min, p.max);
    *err = "value '" + text + "' for '" + p.name + "' is outside its range " + buf;
    return false;
}

// A stepped parameter's choices as the plug-in names them, by integer value.
bool choice_value(const clh::Instance& in, const clh::ParamInfo& p, const std::string& text, double* out) {
    // Every integer step costs a call into the plug-in, hence the limit on the range.
    if (!(p.flags & CLAP_PARAM_IS_STEPPED) || p.max - p.min > 1000) return false;
    std::vector<std::pair<double, std::string>> ch;
    for (double k = std::ceil(p.min); k <= p.max; k += 1.0) {
        std::string t;
        if (clh::value_to_text(in, p.id, k, &t)) ch.emplace_back(k, trim(t));
    }
    // Three passes from strict to loose, so that a full match beats a prefix: with choices "Low"
    // and "Lower", "low" is taken in the second pass and never counts as ambiguous.
    for (auto& c : ch)
        if (c.second == text) return *out = c.first, true;
    const std::string lt = lower(text);
    for (auto& c : ch)
        if (lower(c.second) == lt) return *out = c.first, true;
    const std::pair<double, std::string>* hit = nullptr;
    for (auto& c : ch)
        if (lower(c.second).compare(0, lt.size(), lt) == 0) {
            // Only different texts clash; when several values share one text, the lowest wins.
            // With "Linear" and "Log", "l" fails and "li" gives Linear.
            if (hit && hit->second != c.second) return false;   // ambiguous
            if (!hit) hit = &c;
        }
    if (hit) *out = hit->first;
    return hit != nullptr;
}

}   // namespace

bool parse_value(const clh::Instance& in, const clh::ParamInfo& p, const std::string& raw, double* out,
                 std::string* err) {
    const std::string text = trim(raw);
    double v = 0;
    // A number is the value itself before it is a choice name: for a choice shown as "4" at value
    // 2, the text "4" means value 4, and out of range it fails here without trying the choices.
    if (plain_number(text, &v)) {
        if (!in_range(p, v, text, err)) return false;
        *out = v;
        return true;
    }
    if (!text.empty() && choice_value(in, p, text, &v)) {
        *out = v;
        return true;
    }
    if (!text.empty() && clh::text_to_value(in, p.id, text, &v) && std::isfinite(v)) {
        std::string back;
        // A plug-in may turn unknown words into some default value; reading the value back exposes
        // that, because its text then differs from what was typed.
        bool trusted = leading_number(text) ||
                       (clh::value_to_text(in, p.id, v, &back) && lower(trim(back)) == lower(text));
        if (trusted) {
            if (!in_range(p, v, text, err)) return false;
            *out = v;
            return true;
        }
    }
    *err = "bad value '" + text + "' for parameter '" + p.name + "'";
    return false;
}

bool resolve_assignment(const clh::Instance& in, const std::string& arg, ParamAssign* out, std::string* err) {
    size_t first = arg.find('=');
    if (first == std::string::npos) {
        *err = "--set needs NAME=VALUE, got '" + arg + "'";
        return false;
    }
    // For "A=B=3" the key is first "A", and "A=B" only if no parameter answers to "A".
    for (size_t eq = first; eq != std::string::npos; eq = arg.find('=', eq + 1)) {
        const std::string key = trim(arg.substr(0, eq));
        clh::ParamInfo p;
        // A key of digits alone is looked up as an id and never as a name.
        bool found = all_digits(key)
                         ? clh::find_param_by_id(in, clap_id(std::strtoul(key.c_str(), nullptr, 10)), &p)
                         : clh::find_param(in, key, &p);
        if (!found) continue;
        double v = 0;
        // Once a key has matched, a bad value ends the search; later '=' signs are not tried, and
        // parse_value's reason stands.
        if (!parse_value(in, p, arg.substr(eq + 1), &v, err)) return false;
        out->id = p.id;
        out->name = p.name;
        out->value = v;
        return true;
    }
    *err = "unknown parameter '" + trim(arg.substr(0, first)) + "' (see --list)";
    return false;
}

}   // namespace k70r
