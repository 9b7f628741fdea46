// The panel photograph decoded for drawing, and stb_image's implementation, compiled
// once into the plug-in, JPEG only.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

#include "gui/photo.h"

#include <cstddef>
#include <cstdint>

#include "assets/panel.h"

namespace ygui {

cairo_surface_t* decodePanelPhoto() {
    int w = 0, h = 0, comp = 0;
    // Asking for 3 channels makes even a grey JPEG arrive as packed R, G, B bytes, which the 3 * x
    // indexing below relies on.
    unsigned char* rgb = stbi_load_from_memory(YPANEL_JPG, int(YPANEL_JPG_SIZE), &w, &h, &comp, 3);
    if (!rgb) return nullptr;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    // Cairo reports failure through an error surface, not null, so the status is tested and that
    // surface is still destroyed.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        stbi_image_free(rgb);
        cairo_surface_destroy(s);
        return nullptr;
    }
    cairo_surface_flush(s);
    unsigned char* dst = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; ++y) {
        const unsigned char* src = rgb + size_t(y) * w * 3;
        // The stride counts bytes, so it is applied before the cast.
        uint32_t* row = reinterpret_cast<uint32_t*>(dst + size_t(y) * stride);
        // Bytes 1, 2, 3 become 0xFF010203; RGB24 ignores the top byte.
        for (int x = 0; x < w; ++x)
            row[x] = 0xFF000000u | (uint32_t(src[3 * x]) << 16) | (uint32_t(src[3 * x + 1]) << 8) |
                     uint32_t(src[3 * x + 2]);
    }
    // Tells cairo the pixels changed behind its back.
    cairo_surface_mark_dirty(s);
    stbi_image_free(rgb);
    return s;
}

}   // namespace ygui
