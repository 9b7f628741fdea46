// Audio files through libsndfile: the input with its own rate and channel count,
// the output in the format its file name asks for.
#pragma once

#include <sndfile.h>

#include <string>

namespace k70r {

// The libsndfile format for writing `path`, chosen by its extension (.wav, .flac,
// .aif/.aiff, .ogg, .caf, .w64, .au); the sample type follows `like` (an input
// file's format, 0 for none) when that type fits, else 24-bit PCM (Vorbis for .ogg).
// 0 for an unknown extension.
int output_format(const std::string& path, int like);

// True when both paths name the same existing file (same device and inode).
bool same_file(const std::string& a, const std::string& b);

}   // namespace k70r
