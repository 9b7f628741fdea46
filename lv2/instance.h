// One LV2 plug-in instance: the adapter and what the host's features gave it. This
// is the LV2_Handle, and so what an editor with instance access receives.
#pragma once

#include <lv2/urid/urid.h>

#include "lv2/amp.h"

namespace k70lv2 {

struct Lv2Instance {
    Amp* amp = nullptr;
    LV2_URID stateKey = 0;     // URI_STATE_TEXT, 0 without the host's URID map
    LV2_URID atomString = 0;   // atom:String
};

}   // namespace k70lv2
