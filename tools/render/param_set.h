// `--set NAME=VALUE`: finding the parameter by name or id and reading the value as a
// plain number, a choice name or any text the plug-in's text_to_value understands.
#pragma once

#include "clhost/clhost.h"

#include <string>

namespace k70r {

struct ParamAssign {
    clap_id id = CLAP_INVALID_ID;
    std::string name;
    double value = 0.0;
};

// Parses "NAME=VALUE" (NAME: exact, case-insensitive or unique-prefix name, or the
// numeric id). Since names may contain '=', each '=' is tried from the left until the
// text before it names a parameter. False with a one-line reason in *err.
bool resolve_assignment(const clh::Instance& in, const std::string& arg, ParamAssign* out, std::string* err);

// Reads `text` as a value of parameter p: a plain number (e.g. "+3", "7.5"); for a
// stepped parameter a choice text as value_to_text shows it (exact, any case or a
// unique prefix, e.g. "Linear", "on"); otherwise the plug-in's text_to_value, trusted
// only when the text starts with a number ("+3 dB") or reads back to itself.
// The value must lie within the parameter's range.
bool parse_value(const clh::Instance& in, const clh::ParamInfo& p, const std::string& text, double* out,
                 std::string* err);

}   // namespace k70r
