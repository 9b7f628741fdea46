// Output format choice and file identity checks.
#include "audio_file.h"

#include <sys/stat.h>

#include <cctype>

namespace k70r {

namespace {

std::string ext_of(const std::string& path) {
    // A dot in a folder name does not count: takes.v2/mix has no extension.
    size_t dot = path.rfind('.');
    size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string e = path.substr(dot + 1);
    // tolower needs an unsigned char value; passing a negative char would be undefined behaviour.
    for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

}   // namespace

int output_format(const std::string& path, int like) {
    const std::string e = ext_of(path);
    int major = 0;
    if (e == "wav") major = SF_FORMAT_WAV;
    else if (e == "flac") major = SF_FORMAT_FLAC;
    else if (e == "aif" || e == "aiff") major = SF_FORMAT_AIFF;
    else if (e == "ogg" || e == "oga") major = SF_FORMAT_OGG;
    else if (e == "caf") major = SF_FORMAT_CAF;
    else if (e == "w64") major = SF_FORMAT_W64;
    else if (e == "au") major = SF_FORMAT_AU;
    else return 0;
    SF_INFO probe{};
    probe.channels = 1;
    probe.samplerate = 48000;
    if (like) {
        // Only the sample type is taken from like. A 16-bit WAV input gives 16-bit FLAC, while a
        // float one fails the check, as FLAC holds no float samples, and falls through to 24-bit.
        probe.format = major | (like & SF_FORMAT_SUBMASK);
        if (sf_format_check(&probe)) return probe.format;
    }
    probe.format = major | (major == SF_FORMAT_OGG ? SF_FORMAT_VORBIS : SF_FORMAT_PCM_24);
    return sf_format_check(&probe) ? probe.format : 0;
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    // A path that stat cannot reach, such as an output not yet written, matches nothing.
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}   // namespace k70r
