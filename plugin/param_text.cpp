#include "plugin/param_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "model/level_readout.h"
#include "plugin/number_text.h"
#include "plugin/params.h"

namespace {

// ---------------------------------------------------------------- value to text

// A text being composed, cut at the end of its buffer.
struct Text {
    char buf[400];   // "%.0f" of the largest double has 309 digits
    size_t len = 0;

    void add(const char* s) {
        for (; *s && len < sizeof buf - 1; ++s) buf[len++] = *s;
    }
    // v with `decimals` decimals as printf's "%.Nf" writes it in the "C" locale, in every
    // locale, with a "+" before positive values when `plus`. A value that shows as zero
    // shows unsigned ("+0.0", never "-0.0"), so the text reads back as the same text.
    void fixed(double v, int decimals, bool plus) {
        char digits[360];
        const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits - 1, std::fabs(v),
                                                     std::chars_format::fixed, decimals);
        *r.ptr = 0;
        bool zero = true;
        for (const char* p = digits; *p; ++p) zero &= *p == '0' || *p == '.';
        if (!zero && v < 0) add("-");
        else if (plus) add("+");
        add(digits);
    }
};

// ---------------------------------------------------------------- text to value

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The first n characters of a and b agree, ignoring case.
bool sameLetters(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// [b, e) equals word, ignoring case.
bool isWord(const char* b, const char* e, const char* word) {
    const size_t n = std::strlen(word);
    return size_t(e - b) == n && sameLetters(b, word, n);
}

const char* skipBlanks(const char* b, const char* e) {
    while (b < e && isBlank(*b)) ++b;
    return b;
}

// Narrows [b, e) to its part without blanks at either end.
void trim(const char*& b, const char*& e) {
    b = skipBlanks(b, e);
    while (e > b && isBlank(e[-1])) --e;
}

// [b, e) is exactly one number (blanks already trimmed).
bool wholeNumber(const char* b, const char* e, double& v) { return b < e && readNumber(b, e, v) == e; }

bool choiceFromText(const ParamDef& d, const char* b, const char* e, double& v) {
    const size_t n = size_t(e - b);
    if (n == 0) return false;
    for (int i = 0; i < d.nChoices; ++i) {
        if (isWord(b, e, d.choices[i])) {
            v = i;
            return true;
        }
    }
    double x;
    if (wholeNumber(b, e, x)) {
        if (x != std::floor(x) || x < 0 || x > d.nChoices - 1) return false;
        v = x + 0.0;   // "-0" is choice 0 too
        return true;
    }
    int hit = -1;
    for (int i = 0; i < d.nChoices; ++i) {
        if (std::strlen(d.choices[i]) >= n && sameLetters(b, d.choices[i], n)) {
            if (hit >= 0) return false;   // ambiguous: "Log 1" is both tapers
            hit = i;
        }
    }
    if (hit >= 0) {
        v = hit;
        return true;
    }
    if (d.choices == N_ONOFF) {
        if (isWord(b, e, "yes") || isWord(b, e, "no")) {
            v = isWord(b, e, "yes") ? 1.0 : 0.0;
            return true;
        }
    }
    return false;
}

// The millivolts of a sine whose RMS level is dbu.
double mvFromDbu(double dbu) {
    const k70::LevelReadout zero = k70::levelReadout(1000.0);   // 1 V peak
    return 1000.0 * std::pow(10.0, (dbu - zero.dbu) / 20.0);
}

// The instrument level's texts: "100", "100 mV", "100 mV (-20.8 dBu)", "-20.8 dBu".
bool levelFromText(const char* b, const char* e, double& v) {
    double x;
    const char* p = readNumber(b, e, x);
    if (!p) return false;
    p = skipBlanks(p, e);
    if (isWord(p, e, "dBu")) {
        const double mv = mvFromDbu(x);
        if (!std::isfinite(mv)) return false;
        v = mv;
        return true;
    }
    if (p < e) {
        if (e - p < 2 || !sameLetters(p, "mV", 2)) return false;
        p = skipBlanks(p + 2, e);
    }
    if (p < e) {
        // The read-out's level in dBu, in parentheses, as paramToText writes it.
        if (*p != '(' || e[-1] != ')') return false;
        const char* ib = p + 1;
        const char* ie = e - 1;
        trim(ib, ie);
        double dbu;
        const char* q = readNumber(ib, ie, dbu);
        if (!q || !isWord(skipBlanks(q, ie), ie, "dBu")) return false;
    }
    v = x;
    return true;
}

}   // namespace

bool paramToText(int id, double v, char* buf, size_t size) {
    if (id < 0 || id >= k70::N_PARAMS || !buf || size == 0 || !std::isfinite(v)) return false;
    const ParamDef& d = PD[id];
    Text t;
    if (d.choices) {
        const double r = std::round(v);   // halves away from zero
        const int i = r >= d.nChoices ? d.nChoices - 1 : (r > 0 ? int(r) : 0);
        t.add(d.choices[i]);
    } else if (id == k70::P_OUTPUT) {
        t.fixed(v, 1, true);
        t.add(" dB");
    } else if (id == k70::P_LEVEL) {
        const k70::LevelReadout r = k70::levelReadout(v);
        t.fixed(r.mv, 0, false);
        t.add(" mV (");
        t.fixed(r.dbu, 1, true);
        t.add(" dBu)");
    } else if (id >= k70::P_EQ60 && id <= k70::P_EQ1250) {
        t.fixed(v, 1, true);
    } else {
        t.fixed(v, 1, false);
    }
    const size_t n = t.len < size - 1 ? t.len : size - 1;
    std::memcpy(buf, t.buf, n);
    buf[n] = 0;
    return true;
}

bool paramFromText(int id, const char* text, double& v) {
    if (id < 0 || id >= k70::N_PARAMS || !text) return false;
    const char* b = text;
    const char* e = text + std::strlen(text);
    trim(b, e);
    const ParamDef& d = PD[id];
    if (d.choices) return choiceFromText(d, b, e, v);
    if (id == k70::P_LEVEL) return levelFromText(b, e, v);
    double x;
    const char* p = readNumber(b, e, x);
    if (!p) return false;
    p = skipBlanks(p, e);
    if (p != e && !(id == k70::P_OUTPUT && isWord(p, e, "dB"))) return false;
    v = x;
    return true;
}
