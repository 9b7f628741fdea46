// The VST3 ABI as this edition speaks it: the C declarations of the interfaces from
// Debian's dpf-source ("travesty", ABI-compatible with Steinberg's), plus the few
// constants of the ABI that those headers leave out and the plumbing every object of
// the edition shares.
//
// A VST3 object is a pointer to a table of functions (a vtable); an object with several
// interfaces holds one such pointer per interface, and the host holds the address of
// the one it asked for. Every table starts with the three FUnknown functions.
#pragma once

#include <travesty/audio_processor.h>
#include <travesty/component.h>
#include <travesty/edit_controller.h>
#include <travesty/factory.h>
#include <travesty/host.h>
#include <travesty/message.h>
#include <travesty/unit.h>
#include <travesty/view.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace k70vst3 {

// Values of the ABI that the headers do not name.
constexpr uint32_t INFINITE_TAIL = 0xFFFFFFFFu;   // kInfiniteTail
constexpr int32_t MANY_INSTANCES = 0x7FFFFFFF;    // kManyInstances
constexpr int32_t FACTORY_UNICODE = 1 << 4;       // PFactoryInfo::kUnicode
constexpr int32_t ROOT_UNIT = 0;                  // kRootUnitId
constexpr int32_t NO_PARENT_UNIT = -1;            // kNoParentUnitId
constexpr v3_speaker_arrangement SPEAKERS_MONO = V3_SPEAKER_M;
constexpr v3_speaker_arrangement SPEAKERS_STEREO = V3_SPEAKER_L | V3_SPEAKER_R;
inline constexpr const char* AUDIO_EFFECT_CLASS = "Audio Module Class";   // kVstAudioEffectClass
inline constexpr const char* EDITOR_VIEW = "editor";                      // ViewType::kEditor

// The tables of the host's interfaces this edition calls (the headers declare the C++
// form only for some of them).
struct BStreamVtbl : v3_funknown {
    v3_bstream stream;
};
struct HandlerVtbl : v3_funknown {
    v3_component_handler handler;
};
struct Handler2Vtbl : v3_funknown {
    v3_component_handler2 handler2;
};

// The table behind an object pointer the host handed over.
template <class Vtbl>
Vtbl& vtbl(void* object) {
    return **static_cast<Vtbl**>(object);
}

// The interface pointer at `field` as the object pointer the ABI passes around.
template <class Interface>
Interface** asObject(const void* field) {
    return static_cast<Interface**>(const_cast<void*>(field));
}

inline bool sameIid(const v3_tuid a, const v3_tuid b) { return v3_tuid_match(a, b); }

// The object that holds the interface field `field` (of type Vtbl*), from the address
// of that field as the host passes it back in every call.
template <class Object>
Object* objectOf(void* self, size_t fieldOffset) {
    return reinterpret_cast<Object*>(static_cast<char*>(self) - fieldOffset);
}

// UTF-8 into a NUL-terminated UTF-16 string of `size` units (cut short to fit).
void toUtf16(const char* utf8, int16_t* out, size_t size);
// A NUL-terminated UTF-16 string (of at most `size` units) as UTF-8.
std::string fromUtf16(const int16_t* in, size_t size);
// UTF-8 into a fixed char field, cut short to fit and always terminated.
void copyText(const char* in, char* out, size_t size);

}   // namespace k70vst3
