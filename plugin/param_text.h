// Parameter values as text: what the host shows for a value, and what a musician types.
#pragma once

#include <cstddef>

// Writes the text for value v of parameter id into buf (size bytes; cut short and always
// terminated when it does not fit). False for an unknown id, a non-finite value or no
// room at all.
bool paramToText(int id, double v, char* buf, size_t size);

// Reads a typed text for parameter id. Leading and trailing blanks are ignored.
//  - Choices: a choice's name, or a unique prefix of one, in any case; the choice's
//    index as a number; for the on/off switches also "yes" and "no".
//  - Numbers: a whole decimal number, optionally followed by the parameter's unit ("dB"
//    for the output level; "mV" for the instrument level, which also reads the text
//    paramToText writes, and a level typed in "dBu"). The result is not clamped.
// False for anything else; v is then untouched.
bool paramFromText(int id, const char* text, double& v);
