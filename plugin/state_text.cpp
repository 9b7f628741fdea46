#include "plugin/state_text.h"

#include <charconv>
#include <cstdint>

#include "plugin/number_text.h"
#include "plugin/params.h"

namespace {

char* writeLine(char* p, char* end, int key, double value) {
    p = std::to_chars(p, end, key).ptr;
    *p++ = '=';
    // Shortest-exact formatting in the printf style "%.17g", but never with the locale's
    // decimal comma: a project saved in one language loads in every other.
    p = std::to_chars(p, end, value, std::chars_format::general, 17).ptr;
    *p++ = '\n';
    return p;
}

// A plain decimal key: digits only, at most what a 32-bit int holds.
bool readKey(const char* b, const char* e, int& key) {
    if (b == e) return false;
    int64_t k = 0;
    for (const char* p = b; p < e; ++p) {
        if (*p < '0' || *p > '9') return false;
        k = k * 10 + (*p - '0');
        if (k > INT32_MAX) return false;
    }
    key = int(k);
    return true;
}

}   // namespace

size_t writeStateLine(int key, double value, char* buf) {
    return size_t(writeLine(buf, buf + STATE_LINE_CAPACITY, key, value) - buf);
}

size_t writeStateText(const StateValues& v, char* buf) {
    char* const end = buf + STATE_TEXT_CAPACITY;
    char* p = buf;
    for (int k = 0; k < k70::N_PARAMS; ++k) p = writeLine(p, end, k, v.param[k]);
    p = writeLine(p, end, k70::STATE_KEY_REF_PEAK, v.refPeak);
    return size_t(p - buf);
}

bool readStateText(const char* text, size_t len, StateValues& v, size_t* badLine) {
    if (badLine) *badLine = 0;
    if (len > STATE_MAX_BYTES) return false;
    StateValues next = v;
    next.refPeak = 0.0;   // the measurement restarts from what the state stored
    bool known = false, hadReference = false;
    const char* const end = text + len;
    size_t number = 0;
    for (const char* line = text; line < end;) {
        ++number;
        const char* eol = line;
        while (eol < end && *eol != '\n') ++eol;
        const char* const following = eol < end ? eol + 1 : end;
        if (eol > line && eol[-1] == '\r') --eol;
        if (eol > line) {
            const char* eq = line;
            while (eq < eol && *eq != '=') ++eq;
            int key = 0;
            double value = 0.0;
            if (eq == eol || !readKey(line, eq, key) || readNumber(eq + 1, eol, value) != eol) {
                if (badLine) *badLine = number;
                return false;
            }
            if (key == k70::STATE_KEY_REF_PEAK) {
                next.refPeak = value > 0.0 ? (value < STATE_REF_PEAK_CAP ? value : STATE_REF_PEAK_CAP) : 0.0;
                known = true;
            } else if (key < k70::N_PARAMS) {
                next.param[key] = clampParam(key, value);
                hadReference |= key == k70::P_REFERENCE;
                known = true;
            }
        }
        line = following;
    }
    if (!known) return false;
    // States written before the input reference existed ran at a fixed 0 dBFS.
    if (!hadReference) next.param[k70::P_REFERENCE] = 1.0;
    v = next;
    return true;
}
