// What identifies the VST3 edition to hosts. The class id is stored in every project and
// preset that uses the plug-in: it never changes.
#pragma once

#include "vst3/abi.h"

namespace k70vst3 {

// The component's class id.
inline constexpr v3_tuid CLASS_ID = {0x6B, 0x37, 0x30, 0x32, 0x9C, 0x41, 0x4E, 0x0B,
                                     0xA4, 0x57, 0x2D, 0xC1, 0x8F, 0x3E, 0x61, 0x5A};
// Where hosts list it: an effect that distorts (the power amp) and shapes the tone.
inline constexpr const char* SUB_CATEGORIES = "Fx|Distortion|EQ";
// The interface version the declarations follow.
inline constexpr const char* SDK_VERSION = "VST 3.7.2";

}   // namespace k70vst3
