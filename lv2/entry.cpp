// The LV2 plug-ins: stereo (index 0) and mono (index 1), each an adapter over the
// CLAP plug-in, with the state extension. lv2_descriptor is one of the two symbols
// the shared object exports (the editor's lv2ui_descriptor is the other).
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>

#include <cstring>
#include <new>
#include <string>

#include "lv2/instance.h"

namespace k70lv2 {

namespace {

// The longest block the host promises, from its options (bufsz:maxBlockLength), or 0.
uint32_t maxBlockFromOptions(const LV2_Options_Option* opt, LV2_URID_Map* map) {
    // Option keys and types are URIDs, which only the host's map can hand out, so without the map
    // the options can't be read and the answer is 0, as when there are none.
    if (!opt || !map) return 0;
    const LV2_URID maxLen = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID atomInt = map->map(map->handle, LV2_ATOM__Int);
    for (; opt->key; ++opt) {
        // Key, type and size must all match before the value is read as an int32_t. The loop ends
        // at the entry whose key is 0.
        if (opt->key != maxLen || opt->type != atomInt || opt->size != sizeof(int32_t) || !opt->value)
            continue;
        const int32_t n = *static_cast<const int32_t*>(opt->value);
        // Accepts 1 to 1048576. A value of 512 is returned as it is, while 0 or 2000000 is passed
        // over and the search goes on, ending in 0 if nothing else fits.
        if (n > 0 && n <= (1 << 20)) return uint32_t(n);
    }
    return 0;
}

// Both plug-ins are built here and differ only in the channel count. The features are scanned to
// the end first, because they come in any order and the options can be read only once the map is
// known.
LV2_Handle instantiate(uint32_t channels, double rate, const LV2_Feature* const* features) {
    LV2_URID_Map* map = nullptr;
    const LV2_Options_Option* options = nullptr;
    for (const LV2_Feature* const* f = features; f && *f; ++f) {
        if (!std::strcmp((*f)->URI, LV2_URID__map)) map = static_cast<LV2_URID_Map*>((*f)->data);
        else if (!std::strcmp((*f)->URI, LV2_OPTIONS__options))
            options = static_cast<const LV2_Options_Option*>((*f)->data);
    }
    Lv2Instance* inst = new (std::nothrow) Lv2Instance();
    if (!inst) return nullptr;
    inst->amp = ampCreate(channels, rate, maxBlockFromOptions(options, map));
    // The handle owns the adapter. If that can't be made, the handle is freed and null tells the
    // host that instantiation failed.
    if (!inst->amp) {
        delete inst;
        return nullptr;
    }
    // Without the map stateKey stays 0, which save and restore take as the sign to refuse with
    // LV2_STATE_ERR_NO_FEATURE.
    if (map) {
        inst->stateKey = map->map(map->handle, URI_STATE_TEXT);
        inst->atomString = map->map(map->handle, LV2_ATOM__String);
        inst->amp->urids.atomSequence = map->map(map->handle, LV2_ATOM__Sequence);
        inst->amp->urids.atomObject = map->map(map->handle, LV2_ATOM__Object);
        inst->amp->urids.stateChanged = map->map(map->handle, LV2_STATE__StateChanged);
    }
    return inst;
}

Lv2Instance& self(LV2_Handle h) { return *static_cast<Lv2Instance*>(h); }

LV2_Handle instantiateStereo(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* f) {
    return instantiate(2, rate, f);
}
LV2_Handle instantiateMono(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* f) {
    return instantiate(1, rate, f);
}

void connect(LV2_Handle h, uint32_t port, void* data) { ampConnect(*self(h).amp, port, data); }
void activate(LV2_Handle h) { ampActivate(*self(h).amp); }
void run(LV2_Handle h, uint32_t frames) { ampRun(*self(h).amp, frames); }
void deactivate(LV2_Handle h) { ampDeactivate(*self(h).amp); }

// The adapter goes first, since its pointer is read from the handle that is deleted next.
void cleanup(LV2_Handle h) {
    ampDestroy(self(h).amp);
    delete &self(h);
}

LV2_State_Status save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle sh, uint32_t,
                      const LV2_Feature* const*) {
    Lv2Instance& inst = self(h);
    if (!inst.stateKey) return LV2_STATE_ERR_NO_FEATURE;
    // The caller is a C interface, so an exception from building the text must end here as a
    // status.
    try {
        std::string text;
        if (!ampSave(*inst.amp, text)) return LV2_STATE_ERR_UNKNOWN;
        // An atom:String carries its terminating NUL.
        return store(sh, inst.stateKey, text.c_str(), text.size() + 1, inst.atomString,
                     LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    } catch (...) {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle rh, uint32_t,
                         const LV2_Feature* const*) {
    Lv2Instance& inst = self(h);
    if (!inst.stateKey) return LV2_STATE_ERR_NO_FEATURE;
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const void* data = retrieve(rh, inst.stateKey, &size, &type, &flags);
    // A state without the text (a preset of port values only): the ports say it all.
    if (!data) return ampRestore(*inst.amp, nullptr, 0) ? LV2_STATE_SUCCESS : LV2_STATE_ERR_UNKNOWN;
    if (type != inst.atomString) return LV2_STATE_ERR_BAD_TYPE;
    // The NUL that save counts in the size is taken off again: "abc" is stored as 4 bytes and
    // handed on as 3. The type has been checked by now, so the bytes may be read as text.
    const char* text = static_cast<const char*>(data);
    while (size > 0 && text[size - 1] == '\0') --size;
    try {
        return ampRestore(*inst.amp, text, size) ? LV2_STATE_SUCCESS : LV2_STATE_ERR_UNKNOWN;
    } catch (...) {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

const LV2_State_Interface STATE = {save, restore};

const void* extensionData(const char* uri) {
    return !std::strcmp(uri, LV2_STATE__interface) ? &STATE : nullptr;
}

const LV2_Descriptor DESCRIPTORS[2] = {
    {URI_STEREO, instantiateStereo, connect, activate, run, deactivate, cleanup, extensionData},
    {URI_MONO, instantiateMono, connect, activate, run, deactivate, cleanup, extensionData},
};

}   // namespace

}   // namespace k70lv2

// Hosts count up from 0 until they get null, so index 2 ends the list.
extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index < 2 ? &k70lv2::DESCRIPTORS[index] : nullptr;
}
