// Loading a .clap file: dlopen, clap_entry, entry init/deinit and the plug-in factory.
#include "clhost/clhost.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <map>

namespace clh {

namespace {

// One Module per path: CLAP entries are not required to count init calls, so a file
// loaded twice must not see a second init before its deinit.
std::mutex g_mu;
std::map<std::string, std::weak_ptr<Module>>& registry() {
    static std::map<std::string, std::weak_ptr<Module>> r;
    return r;
}

void set_err(std::string* err, const std::string& s) {
    if (err) *err = s;
}

}   // namespace

Module::~Module() {
    if (entry) entry->deinit();
    if (handle) dlclose(handle);
}

ModulePtr load_module(const std::string& path, std::string* err) {
    std::lock_guard<std::mutex> lk(g_mu);
    // Keyed by the canonical path, so "./x.clap" and "/abs/x.clap" share one load.
    std::string key = path;
    if (char* real = realpath(path.c_str(), nullptr)) {
        key = real;
        std::free(real);
    }
    auto it = registry().find(key);
    if (it != registry().end()) {
        if (auto m = it->second.lock()) return m;
        registry().erase(it);
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        set_err(err, "cannot load plug-in " + path + ": " + std::strerror(errno));
        return nullptr;
    }
    // RTLD_NODELETE: like most DAWs, never unmap a plug-in once loaded. Memory a plug-in
    // keeps in its own statics stays reachable, so leak checkers see only real leaks.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!h) {
        const char* e = dlerror();
        set_err(err, "cannot load plug-in " + path + ": " + (e ? e : "dlopen failed"));
        return nullptr;
    }
    auto* entry = static_cast<const clap_plugin_entry_t*>(dlsym(h, "clap_entry"));
    if (!entry) {
        dlclose(h);
        set_err(err, "cannot load plug-in " + path + ": no clap_entry symbol");
        return nullptr;
    }
    if (!clap_version_is_compatible(entry->clap_version) || !entry->init || !entry->deinit ||
        !entry->get_factory) {
        dlclose(h);
        set_err(err, "cannot load plug-in " + path + ": incompatible CLAP entry");
        return nullptr;
    }
    if (!entry->init(path.c_str())) {
        dlclose(h);
        set_err(err, "cannot load plug-in " + path + ": entry init failed");
        return nullptr;
    }
    auto m = std::make_shared<Module>();
    m->path = path;
    m->handle = h;
    m->entry = entry;
    m->factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (!m->factory) {
        set_err(err, "cannot load plug-in " + path + ": no plug-in factory");
        return nullptr;   // the Module's destructor runs deinit and dlclose
    }
    registry()[key] = m;
    return m;
}

uint32_t plugin_count(const Module& m) { return m.factory ? m.factory->get_plugin_count(m.factory) : 0; }

const clap_plugin_descriptor_t* descriptor(const Module& m, uint32_t index) {
    if (!m.factory || index >= plugin_count(m)) return nullptr;
    return m.factory->get_plugin_descriptor(m.factory, index);
}

const clap_plugin_descriptor_t* find_descriptor(const Module& m, const std::string& id) {
    uint32_t n = plugin_count(m);
    for (uint32_t i = 0; i < n; ++i) {
        const clap_plugin_descriptor_t* d = descriptor(m, i);
        if (!d || !d->id) continue;
        if (id.empty() || id == d->id) return d;
    }
    return nullptr;
}

const void* factory_by_id(const Module& m, const char* id) {
    return m.entry ? m.entry->get_factory(id) : nullptr;
}

}   // namespace clh
