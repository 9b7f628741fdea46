/*
 * Moves saved state between strings and the host's byte stream piece by piece, since one call may
 * transfer less than asked, and finds where the state text ends in what was read.
 */
#include "vst3/stream.h"

#include <algorithm>

namespace k70vst3 {

bool readStream(v3_bstream** stream, std::string& out, size_t limit) {
    if (!stream) return false;
    BStreamVtbl& s = vtbl<BStreamVtbl>(stream);
    char chunk[1024];
    while (out.size() < limit) {
        const size_t want = std::min(sizeof chunk, limit - out.size());
        int32_t got = 0;
        const v3_result r = s.stream.read(stream, chunk, int32_t(want), &got);
        // The host's count is checked before it is used, because append would otherwise read past
        // the chunk.
        if (got < 0 || size_t(got) > want) return false;
        out.append(chunk, size_t(got));
        // A stream at its end answers with fewer bytes (some with an error code too).
        if (got == 0 || r != V3_OK) break;
    }
    return true;
}

bool writeStream(v3_bstream** stream, const std::string& data) {
    if (!stream) return false;
    BStreamVtbl& s = vtbl<BStreamVtbl>(stream);
    size_t done = 0;
    while (done < data.size()) {
        int32_t put = 0;
        const v3_result r =
            s.stream.write(stream, const_cast<char*>(data.data() + done), int32_t(data.size() - done), &put);
        // A write that reports success but takes nothing would repeat forever, so it counts as
        // failure.
        if (r != V3_OK || put <= 0) return false;
        done += size_t(put);
    }
    return true;
}

size_t stateTextLength(const std::string& bytes) {
    auto textByte = [](char c) {
        return (c >= '0' && c <= '9') || c == '=' || c == '+' || c == '-' || c == '.' || c == 'e' ||
               c == 'E' || c == '\r' || c == '\n';
    };
    size_t n = 0;
    while (n < bytes.size() && textByte(bytes[n])) ++n;
    if (n == bytes.size()) return n;
    // "1=2", LF, "X" gives 4; "1=2X" gives 0.
    return n == 0 || bytes[n - 1] == '\n' ? n : 0;
}

}   // namespace k70vst3
