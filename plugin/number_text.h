// Decimal numbers in texts the plug-in reads (saved states, typed values): the same
// syntax in every locale.
#pragma once

// Reads one finite decimal number at [b, e): an optional sign, digits with an optional
// decimal point, an optional exponent ("-2.5", "+3", ".5", "1e-3"). Returns the end of
// the number, or null when there is none, or it is out of the double range.
const char* readNumber(const char* b, const char* e, double& v);
