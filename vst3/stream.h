// The host's byte streams (IBStream) for the saved state.
#pragma once

#include <cstddef>
#include <string>

#include "vst3/abi.h"

namespace k70vst3 {

// Appends what the stream holds from its position on, at most `limit` bytes; false on a
// read error.
bool readStream(v3_bstream** stream, std::string& out, size_t limit);
// Writes all of `data`; false if the stream takes less.
bool writeStream(v3_bstream** stream, const std::string& data);

// How much of what a host's stream held from the state's position on is the state text.
// Some hosts (Ardour, in its sessions and presets) hand over a stream that goes on past
// the plug-in's data into their own container: the state text ends where a byte turns up
// that no state text holds (anything but digits, '=', a sign, '.', 'e', 'E', CR and LF).
// That byte must start a line: a line broken off by a foreign byte is damage, and the
// result is then 0, so that the state is refused whole.
size_t stateTextLength(const std::string& bytes);

}   // namespace k70vst3
