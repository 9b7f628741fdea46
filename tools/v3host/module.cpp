// Loading a bundle and reading its factory.
#include <dlfcn.h>
#include <sys/utsname.h>

#include <cstring>

#include "v3host/v3host.h"

namespace v3h {

namespace {

// A fixed-size field may be filled to its last byte with no terminator, so the length is bounded
// by the array.
std::string field(const char* s, size_t size) { return std::string(s, strnlen(s, size)); }

}   // namespace

// Stops at a zero unit or after size units, whichever comes first; a null pointer gives an empty
// string.
std::string utf8(const int16_t* s, size_t size) {
    std::string out;
    for (size_t i = 0; s && i < size && s[i]; ++i) {
        uint32_t u = uint16_t(s[i]);
        // Joins a surrogate pair into one code point and steps over its second half: D83C DFB5
        // becomes 0x10000 + 0xF000 + 0x3B5 = 0x1F3B5, written below as F0 9F 8E B5.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < size && uint16_t(s[i + 1]) >= 0xDC00 &&
            uint16_t(s[i + 1]) < 0xE000)
            u = 0x10000 + ((u - 0xD800) << 10) + (uint16_t(s[++i]) - 0xDC00);
        if (u < 0x80) {
            out += char(u);
        } else if (u < 0x800) {
            // Two bytes, for example E9 as C3 A9.
            out += char(0xC0 | (u >> 6));
            out += char(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
            out += char(0xE0 | (u >> 12));
            out += char(0x80 | ((u >> 6) & 0x3F));
            out += char(0x80 | (u & 0x3F));
        } else {
            out += char(0xF0 | (u >> 18));
            out += char(0x80 | ((u >> 12) & 0x3F));
            out += char(0x80 | ((u >> 6) & 0x3F));
            out += char(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// The reverse of utf8(), cutting at a whole character when the text does not fit.
void utf16(const std::string& s, int16_t* out, size_t size) {
    size_t n = 0;
    // Each round may write a pair, and the terminator must still fit: with size 128 the last round
    // starts at n = 125, fills 125 and 126 and leaves 127 for the zero.
    for (size_t i = 0; i < s.size() && n + 2 < size;) {
        const unsigned char c = s[i];
        uint32_t u = c;
        // The lead byte tells how many bytes follow, and the mask below keeps its payload bits:
        // 1F, 0F or 07 for one, two or three. C3 A9 gives 3, then 3 << 6 | 29 = E9 in hex.
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (more) u = c & (0x3F >> more);
        ++i;
        // A sequence cut off by the end of the text stops there instead of reading on.
        for (; more > 0 && i < s.size(); --more, ++i) u = (u << 6) | (uint8_t(s[i]) & 0x3F);
        if (u >= 0x10000) {
            out[n++] = int16_t(0xD800 + ((u - 0x10000) >> 10));
            out[n++] = int16_t(0xDC00 + ((u - 0x10000) & 0x3FF));
        } else {
            out[n++] = int16_t(u);
        }
    }
    // With size 0 there is no room even for the terminator, and nothing is written.
    if (size) out[n] = 0;
}

// The factory's code lives in the library, so its reference goes back first, then ModuleExit runs,
// and the handle is closed last.
Module::~Module() {
    if (factory) vt<v3_funknown>(factory).unref(factory);
    if (handle) {
        if (auto exit = reinterpret_cast<bool (*)()>(dlsym(handle, "ModuleExit"))) exit();
        dlclose(handle);
    }
}

// "/p/Foo.vst3/" on an x86_64 machine gives "/p/Foo.vst3/Contents/x86_64-linux/Foo.so". Trailing
// slashes go first, or the name after the last one would be empty.
std::string bundleBinary(const std::string& bundle) {
    std::string b = bundle;
    while (!b.empty() && b.back() == '/') b.pop_back();
    std::string name = b.substr(b.find_last_of('/') + 1);
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".vst3") == 0) name.resize(name.size() - 5);
    utsname u{};
    uname(&u);
    return b + "/Contents/" + u.machine + "-linux/" + name + ".so";
}

// On failure the half-filled module is dropped, and its destructor undoes only the steps whose
// pointers are set.
ModulePtr loadBundle(const std::string& bundle, std::string* err) {
    auto fail = [&](const std::string& why) {
        if (err) *err = why;
        return ModulePtr();
    };
    auto m = std::make_shared<Module>();
    m->path = bundleBinary(bundle);
    // RTLD_NODELETE: like most DAWs, never unmap a plug-in once loaded. Memory a plug-in
    // keeps in its own statics stays reachable, so leak checkers see only real leaks.
    m->handle = dlopen(m->path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!m->handle) return fail(std::string("dlopen: ") + dlerror());
    // A library without ModuleEntry is accepted; where it exists it has to succeed before the
    // factory is asked for.
    if (auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(m->handle, "ModuleEntry"))) {
        if (!entry(m->handle)) return fail("ModuleEntry refused");
    }
    auto get = reinterpret_cast<void* (*)()>(dlsym(m->handle, "GetPluginFactory"));
    if (!get) return fail("no GetPluginFactory");
    // The module keeps this reference until its destructor gives it back.
    m->factory = static_cast<v3_plugin_factory**>(get());
    if (!m->factory) return fail("GetPluginFactory gave no factory");
    return m;
}

bool factoryInfo(const Module& m, FactoryInfo* out) {
    v3_factory_info fi{};
    if (vt<v3_plugin_factory_cpp>(m.factory).v1.get_factory_info(m.factory, &fi) != V3_OK) return false;
    out->vendor = field(fi.vendor, sizeof fi.vendor);
    out->url = field(fi.url, sizeof fi.url);
    out->email = field(fi.email, sizeof fi.email);
    out->flags = fi.flags;
    return true;
}

// Only asks whether the interface is there: the reference gained is returned at once.
bool factoryHas(const Module& m, const v3_tuid iid) {
    void* obj = nullptr;
    if (vt<v3_funknown>(m.factory).query_interface(m.factory, iid, &obj) != V3_OK || !obj) return false;
    vt<v3_funknown>(obj).unref(obj);
    return true;
}

std::vector<ClassInfo> classes(const Module& m) {
    std::vector<ClassInfo> out;
    auto& f = vt<v3_plugin_factory_cpp>(m.factory);
    // An older factory has a shorter function table, so the v2 and v3 entries may be called only
    // after it has confirmed those interfaces.
    const bool has2 = factoryHas(m, v3_plugin_factory_2_iid), has3 = factoryHas(m, v3_plugin_factory_3_iid);
    const int32_t n = f.v1.num_classes(m.factory);
    for (int32_t i = 0; i < n; ++i) {
        v3_class_info ci{};
        // A refused class is left out, so positions in the result may differ from the factory's;
        // cid is what identifies a class.
        if (f.v1.get_class_info(m.factory, i, &ci) != V3_OK) continue;
        ClassInfo c;
        std::memcpy(c.cid, ci.class_id, sizeof c.cid);
        c.cardinality = ci.cardinality;
        c.category = field(ci.category, sizeof ci.category);
        c.name = field(ci.name, sizeof ci.name);
        v3_class_info_2 c2{};
        // has2 and has3 in the result mean that the call for this very class succeeded, not just
        // that the factory has the interface.
        if (has2 && f.v2.get_class_info_2(m.factory, i, &c2) == V3_OK) {
            c.has2 = true;
            c.flags = c2.class_flags;
            c.subCategories = field(c2.sub_categories, sizeof c2.sub_categories);
            c.vendor = field(c2.vendor, sizeof c2.vendor);
            c.version = field(c2.version, sizeof c2.version);
            c.sdkVersion = field(c2.sdk_version, sizeof c2.sdk_version);
        }
        v3_class_info_3 c3{};
        if (has3 && f.v3.get_class_info_utf16(m.factory, i, &c3) == V3_OK) {
            c.has3 = true;
            c.name16 = utf8(c3.name, 64);
            c.vendor16 = utf8(c3.vendor, 64);
            c.version16 = utf8(c3.version, 64);
            c.sdkVersion16 = utf8(c3.sdk_version, 64);
        }
        out.push_back(c);
    }
    return out;
}

}   // namespace v3h
