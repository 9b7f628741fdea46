// Text across the ABI: VST3 strings are UTF-16 (String128), the plug-in's are UTF-8.
#include <algorithm>
#include <cstring>

#include "vst3/abi.h"

namespace k70vst3 {

namespace {

// The next code point of a UTF-8 string (advancing p), U+FFFD for a malformed sequence.
uint32_t nextCodePoint(const unsigned char*& p) {
    const unsigned c = *p++;
    if (c < 0x80) return c;
    // The number of continuation bytes the lead byte announces; -1 marks a continuation byte with
    // no lead.
    int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    if (more < 0 || c >= 0xF8) return 0xFFFD;
    // Keeps the payload bits of the lead byte: with two bytes to follow the mask is 0x0F, so 0xE2
    // leaves 2.
    uint32_t cp = c & (0x3F >> more);
    for (; more > 0; --more) {
        // The terminating zero fails this test too, so a truncated sequence never reads past the
        // string's end. The offending byte is not consumed and is decoded next on its own.
        if ((*p & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (*p++ & 0x3F);
    }
    return cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000) ? 0xFFFD : cp;
}

void append(std::string& s, uint32_t cp) {
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xC0 | (cp >> 6));
        s += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += char(0xE0 | (cp >> 12));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xF0 | (cp >> 18));
        s += char(0x80 | ((cp >> 12) & 0x3F));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
}

}   // namespace

void toUtf16(const char* utf8, int16_t* out, size_t size) {
    if (size == 0) return;
    size_t n = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8 ? utf8 : "");
    while (*p) {
        const uint32_t cp = nextCodePoint(p);
        const size_t units = cp >= 0x10000 ? 2 : 1;
        // Leaves room for the terminator, and a surrogate pair is written whole or not at all.
        if (n + units >= size) break;
        if (units == 2) {
            // U+1F600 leaves 0xF600 after the subtraction, which becomes the pair D83D DE00.
            out[n++] = int16_t(0xD800 + ((cp - 0x10000) >> 10));
            out[n++] = int16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out[n++] = int16_t(cp);
        }
    }
    out[n] = 0;
}

std::string fromUtf16(const int16_t* in, size_t size) {
    std::string s;
    for (size_t i = 0; in && i < size && in[i]; ++i) {
        // Going through uint16_t keeps units from 0x8000 up from being sign-extended.
        uint32_t u = uint16_t(in[i]);
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < size) {
            const uint32_t lo = uint16_t(in[i + 1]);
            if (lo >= 0xDC00 && lo < 0xE000) {
                u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                ++i;
            } else {
                // The unit after a lone high surrogate is not skipped; the next round converts it
                // by itself.
                u = 0xFFFD;
            }
        } else if (u >= 0xD800 && u < 0xE000) {
            u = 0xFFFD;
        }
        append(s, u);
    }
    return s;
}

void copyText(const char* in, char* out, size_t size) {
    if (size == 0) return;
    // Counts bytes and keeps one for the terminator; null input gives an empty string.
    const size_t n = in ? std::min(std::strlen(in), size - 1) : 0;
    if (n) std::memcpy(out, in, n);
    out[n] = 0;
}

}   // namespace k70vst3
