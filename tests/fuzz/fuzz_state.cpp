// libFuzzer target: the state reader on arbitrary bytes.
// Oracles: a refused text changes nothing (and names a line that exists, if any); an
// accepted one leaves every parameter finite and within its range and the reference
// within 0..1000; writing the result, reading it into other values and writing again
// gives the same values and the same text.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "plugin/params.h"
#include "plugin/state_text.h"

namespace {

// Values in use before the load: not the defaults, so that a load that forgets to set
// something shows.
StateValues before() {
    StateValues v;
    for (int k = 0; k < k70::N_PARAMS; ++k) v.param[k] = 0.25 * PD[k].min + 0.75 * PD[k].max;
    v.param[k70::P_REFERENCE] = 0.0;
    v.refPeak = 0.25;
    return v;
}

void check(bool ok) {
    if (!ok) std::abort();
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const StateValues start = before();
    StateValues v = start;
    size_t badLine = 0;
    const bool loaded = readStateText(reinterpret_cast<const char*>(data), size, v, &badLine);
    if (!loaded) {
        check(std::memcmp(&v, &start, sizeof v) == 0);
        size_t lines = 1;
        for (size_t i = 0; i < size; ++i) lines += data[i] == '\n';
        check(badLine <= lines);
        return 0;
    }
    check(badLine == 0);
    for (int k = 0; k < k70::N_PARAMS; ++k)
        check(std::isfinite(v.param[k]) && v.param[k] >= PD[k].min && v.param[k] <= PD[k].max);
    check(std::isfinite(v.refPeak) && v.refPeak >= 0.0 && v.refPeak <= STATE_REF_PEAK_CAP);

    char first[STATE_TEXT_CAPACITY], second[STATE_TEXT_CAPACITY];
    const size_t n1 = writeStateText(v, first);
    StateValues w;
    for (double& x : w.param) x = -1.0;
    w.refPeak = 7.0;
    check(readStateText(first, n1, w));
    check(std::memcmp(&w, &v, sizeof v) == 0);
    const size_t n2 = writeStateText(w, second);
    check(n1 == n2 && std::memcmp(first, second, n1) == 0);
    return 0;
}
