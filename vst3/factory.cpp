// The module's entry points and its factory (IPluginFactory, 2 and 3): one class, the
// component of instance.h, described from the CLAP plug-in's descriptor. GetPluginFactory,
// ModuleEntry and ModuleExit are the only symbols the shared object exports.
#include <atomic>
#include <cstring>

#include "k70_version.h"
#include "plugin/self_host.h"
#include "vst3/ids.h"
#include "vst3/instance.h"
#include "vst3/programs.h"

namespace k70vst3 {

namespace {

// The CLAP plug-in's descriptor: name, vendor and url are the VST3 class's too.
const clap_plugin_descriptor_t* descriptor() { return selfhost::clapDescriptor(); }

const char* nameOf() { return descriptor() ? descriptor()->name : ""; }
const char* vendorOf() { return descriptor() ? descriptor()->vendor : ""; }

// The factory is one static object for the life of the module; its reference count is
// kept for the ABI's sake.
struct Factory {
    const v3_plugin_factory_cpp* vtbl;
    std::atomic<uint32_t> refs{0};
};
Factory& factory();

v3_result query(void* self, const v3_tuid iid, void** obj) {
    if (!obj) return V3_INVALID_ARG;
    if (sameIid(iid, v3_funknown_iid) || sameIid(iid, v3_plugin_factory_iid) ||
        sameIid(iid, v3_plugin_factory_2_iid) || sameIid(iid, v3_plugin_factory_3_iid)) {
        ++factory().refs;
        *obj = self;
        return V3_OK;
    }
    *obj = nullptr;
    return V3_NO_INTERFACE;
}
uint32_t ref(void*) { return ++factory().refs; }
uint32_t unref(void*) { return --factory().refs; }

v3_result factoryInfo(void*, v3_factory_info* info) {
    if (!info) return V3_INVALID_ARG;
    std::memset(info, 0, sizeof *info);
    copyText(vendorOf(), info->vendor, sizeof info->vendor);
    copyText(descriptor() ? descriptor()->url : "", info->url, sizeof info->url);
    info->flags = FACTORY_UNICODE;
    return V3_OK;
}

int32_t classCount(void*) { return descriptor() ? 1 : 0; }

// What the three forms of the class info share: the one class, its id and kind.
template <class Info>
bool startClassInfo(int32_t index, Info* info) {
    if (index != 0 || !info || !descriptor()) return false;
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->class_id, CLASS_ID, sizeof(v3_tuid));
    info->cardinality = MANY_INSTANCES;
    copyText(AUDIO_EFFECT_CLASS, info->category, sizeof info->category);
    return true;
}

v3_result classInfo(void*, int32_t index, v3_class_info* info) {
    if (!startClassInfo(index, info)) return V3_INVALID_ARG;
    copyText(nameOf(), info->name, sizeof info->name);
    return V3_OK;
}

v3_result classInfo2(void*, int32_t index, v3_class_info_2* info) {
    if (!startClassInfo(index, info)) return V3_INVALID_ARG;
    copyText(nameOf(), info->name, sizeof info->name);
    info->class_flags = 0;   // processor and controller are one object: not distributable
    copyText(SUB_CATEGORIES, info->sub_categories, sizeof info->sub_categories);
    copyText(vendorOf(), info->vendor, sizeof info->vendor);
    copyText(K70_VERSION, info->version, sizeof info->version);
    copyText(SDK_VERSION, info->sdk_version, sizeof info->sdk_version);
    return V3_OK;
}

v3_result classInfoUtf16(void*, int32_t index, v3_class_info_3* info) {
    if (!startClassInfo(index, info)) return V3_INVALID_ARG;
    toUtf16(nameOf(), info->name, 64);
    info->class_flags = 0;
    copyText(SUB_CATEGORIES, info->sub_categories, sizeof info->sub_categories);
    toUtf16(vendorOf(), info->vendor, 64);
    toUtf16(K70_VERSION, info->version, 64);
    toUtf16(SDK_VERSION, info->sdk_version, 64);
    return V3_OK;
}

v3_result createInstance(void*, const v3_tuid cid, const v3_tuid iid, void** obj) {
    if (!obj) return V3_INVALID_ARG;
    *obj = nullptr;
    if (!sameIid(cid, CLASS_ID)) return V3_NO_INTERFACE;
    programs();   // built here, on the host's main thread, before any audio thread asks
    Instance* in = instanceCreate();
    if (!in) return V3_NOMEM;
    const v3_result r = instanceQuery(in, iid, obj);
    instanceUnref(in);   // the query's reference is the caller's
    return r;
}

v3_result setHostContext(void*, v3_funknown**) { return V3_OK; }

const v3_plugin_factory_cpp FACTORY_VTBL = {
    {query, ref, unref},
    {factoryInfo, classCount, classInfo, createInstance},
    {classInfo2},
    {classInfoUtf16, setHostContext},
};

Factory& factory() {
    static Factory f{&FACTORY_VTBL};
    return f;
}

}   // namespace

}   // namespace k70vst3

// The factory, referenced for the caller (a host releases it when done).
extern "C" __attribute__((visibility("default"))) void* GetPluginFactory() {
    k70vst3::Factory& f = k70vst3::factory();
    ++f.refs;
    return &f.vtbl;
}

// The module is loaded (sharedLibraryHandle) and about to be unloaded. Nothing to do:
// the CLAP entry is initialised on first use and keeps nothing that needs releasing.
extern "C" __attribute__((visibility("default"))) bool ModuleEntry(void*) { return true; }
extern "C" __attribute__((visibility("default"))) bool ModuleExit() { return true; }
