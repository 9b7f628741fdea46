// libFuzzer target: typed parameter text, and the text of arbitrary values.
// Input: one byte choosing the parameter id (including ids that do not exist), then the
// text. Oracles: a refused text leaves the value untouched; an accepted one is finite,
// a choice's a valid index; its text reads back and shows the same text again. The first
// eight bytes of the text, taken as a double, go through value -> text -> value -> text
// as well, into host buffers of every size.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugin/param_text.h"
#include "plugin/params.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// value -> text -> value -> text: the two texts agree.
void roundTrip(int id, double value) {
    char t1[512], t2[512];   // room for any value in fixed notation
    check(paramToText(id, value, t1, sizeof t1));
    double back = NAN;
    check(paramFromText(id, t1, back));
    check(paramToText(id, back, t2, sizeof t2));
    check(std::strcmp(t1, t2) == 0);
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int id = int(data[0] % (k70::N_PARAMS + 2)) - 1;
    const bool known = id >= 0 && id < k70::N_PARAMS;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    const double sentinel = -12345.678;
    double v = sentinel;
    const bool read = paramFromText(id, text.c_str(), v);
    if (!read) {
        check(std::memcmp(&v, &sentinel, sizeof v) == 0);
    } else {
        check(known && std::isfinite(v));
        const ParamDef& d = PD[id];
        if (d.choices) check(v == std::floor(v) && v >= 0 && v < d.nChoices);
        roundTrip(id, v);
    }

    if (known && size >= 9) {
        double x;
        std::memcpy(&x, data + 1, sizeof x);
        char small[64];
        const size_t room = 1 + data[size - 1] % sizeof small;
        if (std::isfinite(x)) {
            roundTrip(id, x);
            check(paramToText(id, x, small, room));
            check(std::strlen(small) < room);
        } else {
            check(!paramToText(id, x, small, room));
        }
    }
    return 0;
}
