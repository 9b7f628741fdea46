// The saved state as text: one "key=value" line per parameter, keyed by its id, then the
// measured input reference under k70::STATE_KEY_REF_PEAK. Every edition of the plug-in
// stores this same text.
#pragma once

#include <cstddef>

#include "model/param_ids.h"

// Everything a state holds.
struct StateValues {
    double param[k70::N_PARAMS];
    double refPeak;   // measured input reference, 0 .. STATE_REF_PEAK_CAP
};

// The longest state text accepted.
constexpr size_t STATE_MAX_BYTES = 65536;
// Room that always holds a written state: 17 lines of at most 30 bytes.
constexpr size_t STATE_TEXT_CAPACITY = 1024;
// The largest input reference a state stores.
constexpr double STATE_REF_PEAK_CAP = 1000.0;

// Writes v as "%d=%.17g\n" lines (keys 0..15, then 999), whatever the process's locale,
// into buf of STATE_TEXT_CAPACITY bytes; returns the text's length (no terminating NUL).
size_t writeStateText(const StateValues& v, char* buf);

// Room that always holds one written line.
constexpr size_t STATE_LINE_CAPACITY = 48;
// Writes one "key=value\n" line as writeStateText writes each of its lines, into buf of
// STATE_LINE_CAPACITY bytes; returns its length.
size_t writeStateLine(int key, double value, char* buf);

// Reads a state text of len bytes over v, which holds the values in use. Every non-empty
// line must be a plain decimal key (no sign, no blanks, within 32 bits), "=", and a
// finite number; a line may end in CR LF. Parameters get their values clamped to their
// ranges, the reference is capped (0 when negative); keys without a meaning here are
// skipped, so states of later versions load. Parameters the text does not name keep
// their values, except the input reference, which a state from before it existed leaves
// fixed at 0 dBFS; a text without key 999 restarts the measured reference from 0.
// Returns false, with v untouched, for any malformed line, a text longer than
// STATE_MAX_BYTES, or a text with no key this version knows; *badLine (when given) is
// then the number of the first malformed line, counted from 1, or 0 for the others.
bool readStateText(const char* text, size_t len, StateValues& v, size_t* badLine = nullptr);
