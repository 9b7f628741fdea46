// The embedded panel photograph: format, size, and the printed parts the editor
// draws over (knob caps, jack sockets) where its geometry says they are.
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "assets/panel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// Walks the JPEG's marker segments from SOI up to the first scan and returns the
// frame marker (0xC0 baseline, 0xC2 progressive, ...), or 0 if none is found.
int frameMarker(const unsigned char* p, unsigned long n) {
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return 0;
    unsigned long i = 2;
    while (i + 4 <= n) {
        if (p[i] != 0xFF) return 0;
        const int m = p[i + 1];
        if (m == 0xFF) {   // fill byte
            ++i;
            continue;
        }
        if (m == 0xDA) return 0;   // start of scan before any frame header
        const unsigned long len = (static_cast<unsigned long>(p[i + 2]) << 8) | p[i + 3];
        if ((m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) ||
            (m >= 0xCD && m <= 0xCF))
            return m;
        i += 2 + len;
    }
    return 0;
}

struct Photo {
    Photo() {
        px.reset(stbi_load_from_memory(YPANEL_JPG, static_cast<int>(YPANEL_JPG_SIZE), &w, &h, &comp, 3));
    }
    // Luminance (0..255) of one pixel.
    double lum(double x, double y) const {
        const unsigned char* c = px.get() + (static_cast<int>(y) * w + static_cast<int>(x)) * 3;
        return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
    }
    // Mean luminance over a disc.
    double meanDisc(double cx, double cy, double r) const {
        double s = 0;
        int n = 0;
        for (int y = int(cy - r); y <= int(cy + r); ++y)
            for (int x = int(cx - r); x <= int(cx + r); ++x)
                if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= r) {
                    s += lum(x, y);
                    ++n;
                }
        return s / n;
    }
    struct Free {
        void operator()(unsigned char* p) const { stbi_image_free(p); }
    };
    std::unique_ptr<unsigned char, Free> px;
    int w = 0, h = 0, comp = 0;
};

TEST(PanelPhoto, IsAProgressiveThreeComponentJpegOfThePanelSize) {
    ASSERT_GT(YPANEL_JPG_SIZE, 1000ul);
    EXPECT_EQ(frameMarker(YPANEL_JPG, YPANEL_JPG_SIZE), 0xC2);
    // The frame header itself says 3 components, 227 lines, 1800 samples per line.
    Photo p;
    ASSERT_NE(p.px, nullptr) << stbi_failure_reason();
    EXPECT_EQ(p.w, 1800);
    EXPECT_EQ(p.h, 227);
    EXPECT_EQ(p.comp, 3);
    EXPECT_EQ(YPANEL_JPG[YPANEL_JPG_SIZE - 2], 0xFF);
    EXPECT_EQ(YPANEL_JPG[YPANEL_JPG_SIZE - 1], 0xD9) << "ends with EOI";
}

// The editor strokes pointers from 0.19 r to 0.82 r and rings at 1.08 r: the
// printed caps must be light over that span and end at their radius.
TEST(PanelPhoto, KnobCapsSitWhereTheEditorDrawsPointers) {
    struct K {
        double cx, cy, r;
    } const knobs[9] = {{326.0, 122.3, 32.5},  {456.7, 119.3, 33.0},  {589.3, 119.3, 34.5},
                        {722.0, 119.3, 33.5},  {982.4, 119.8, 33.5},  {1112.5, 118.4, 31.6},
                        {1243.2, 116.9, 33.0}, {1374.9, 116.4, 31.6}, {1501.6, 116.4, 32.5}};
    Photo p;
    ASSERT_NE(p.px, nullptr);
    const double PI = 3.14159265358979323846;
    for (const K& k : knobs) {
        SCOPED_TRACE(k.cx);
        EXPECT_GT(p.meanDisc(k.cx, k.cy, 0.8 * k.r), 140) << "light cap";
        for (int i = 0; i < 12; ++i) {
            const double a = i * PI / 6;
            // Just inside the edge is metal; just outside is panel (no tick starts
            // before r + 5).
            EXPECT_GT(p.lum(k.cx + 0.5 * k.r * std::cos(a), k.cy + 0.5 * k.r * std::sin(a)), 110) << i;
            EXPECT_LT(p.lum(k.cx + (k.r + 2.5) * std::cos(a), k.cy + (k.r + 2.5) * std::sin(a)), 60) << i;
        }
    }
}

TEST(PanelPhoto, JackSocketsAtTheirClickTargets) {
    Photo p;
    ASSERT_NE(p.px, nullptr);
    for (double x : {136.0, 217.0}) {
        SCOPED_TRACE(x);
        EXPECT_LT(p.meanDisc(x, 120.0, 3.0), 40) << "dark hole in the middle";
        EXPECT_GT(p.meanDisc(x, 120.0, 16.0), 70) << "metal nut and washer around it";
    }
    // Between and beside the sockets the panel is black.
    EXPECT_LT(p.meanDisc(176.5, 120.0, 8.0), 40);
    EXPECT_LT(p.meanDisc(60.0, 120.0, 8.0), 40);
}

}   // namespace
