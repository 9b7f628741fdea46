/*
 * Creates and sets up CLAP plug-in instances the way a host does. createClapPlugin reaches the
 * factory through the shared entry, takes its first plug-in and hands it the host record, which
 * has to be filled beforehand, as fillHost does. configureChannels then works on the finished
 * instance through one of its extensions. Failures come back as null or false, with an instance
 * that failed to initialise already destroyed.
 */
#include "lv2/clap_side.h"

#include <cstring>

namespace k70lv2 {

namespace {

// The entry is initialised once for the life of the shared object; LV2 has no
// unload hook, and the CLAP entry keeps nothing that would need one.
const clap_plugin_factory_t* factory() {
    // The static runs its initialiser once, even with several threads calling; a failure is
    // remembered as null, so later calls do not retry.
    static const clap_plugin_factory_t* f = [] {
        if (!clap_entry.init("")) return static_cast<const clap_plugin_factory_t*>(nullptr);
        return static_cast<const clap_plugin_factory_t*>(clap_entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
    }();
    return f;
}

const void* hostExtension(const clap_host_t*, const char*) { return nullptr; }
void hostIgnores(const clap_host_t*) {}

}   // namespace

void fillHost(clap_host_t& host, void* data, const char* name) {
    host.clap_version = CLAP_VERSION;
    host.host_data = data;
    host.name = name;
    host.vendor = "Ferrowick";
    host.url = "";
    host.version = "1";
    host.get_extension = hostExtension;
    host.request_restart = hostIgnores;
    host.request_process = hostIgnores;
    host.request_callback = hostIgnores;
}

const clap_plugin_t* createClapPlugin(const clap_host_t* host) {
    const clap_plugin_factory_t* f = factory();
    if (!f || f->get_plugin_count(f) < 1) return nullptr;
    const clap_plugin_descriptor_t* d = f->get_plugin_descriptor(f, 0);
    if (!d) return nullptr;
    const clap_plugin_t* p = f->create_plugin(f, host, d->id);
    if (!p) return nullptr;
    // An instance whose init fails has to be destroyed here, as the caller gets only null and
    // could not release it.
    if (!p->init(p)) {
        p->destroy(p);
        return nullptr;
    }
    return p;
}

bool configureChannels(const clap_plugin_t* plug, uint32_t channels) {
    auto cap = static_cast<const clap_plugin_configurable_audio_ports_t*>(
        plug->get_extension(plug, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS));
    if (!cap) return channels == 2;   // the plug-in's ports are stereo unless told otherwise
    const char* type = channels == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
    const clap_audio_port_configuration_request_t req[2] = {{true, 0, channels, type, nullptr},
                                                            {false, 0, channels, type, nullptr}};
    return cap->apply_configuration(plug, req, 2);
}

}   // namespace k70lv2
