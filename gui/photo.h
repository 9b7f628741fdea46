// The panel photograph compiled into the plug-in, decoded for the view.
#pragma once

#include <cairo.h>

namespace ygui {

// The embedded JPEG as a cairo RGB24 surface of 1800 x 227 pixels (owned by the
// caller), or null if it cannot be decoded.
cairo_surface_t* decodePanelPhoto();

}   // namespace ygui
