// The preset-discovery factory: one provider, which declares the factory presets compiled
// into the plug-in as one location inside the plug-in and reports each preset's name,
// load key, description and tags to the host's indexer.
#include <cstring>
#include <new>

#include "plugin/instance.h"
#include "plugin/presets.h"

namespace {

// K70_PLUGIN_ID must stay a string literal macro, since the id is built by joining it to the
// suffix at compile time. pdf_create accepts only this id.
const clap_preset_discovery_provider_descriptor_t PROVIDER_DESC = {
    K70_CLAP_VERSION_INIT,
    K70_PLUGIN_ID ".factory-presets",
    "Corvane K70-II factory presets",
    "Ferrowick",
};

const char LOCATION_NAME[] = "Corvane K70-II factory presets";

// One provider the host created; it only remembers the host's indexer.
struct Provider {
    // The host is given the address of this member; its provider_data points back to the whole
    // Provider, which is how the callbacks find it.
    clap_preset_discovery_provider_t clap{};
    // Borrowed from the host: pv_destroy frees the Provider but not this.
    const clap_preset_discovery_indexer_t* indexer = nullptr;
};

const clap_preset_discovery_indexer_t* indexerOf(const clap_preset_discovery_provider_t* p) {
    return static_cast<const Provider*>(p->provider_data)->indexer;
}

// Declares the single location and passes on the host's answer; an indexer without
// declare_location makes initialisation fail.
bool pv_init(const clap_preset_discovery_provider_t* provider) {
    const clap_preset_discovery_indexer_t* ix = indexerOf(provider);
    // The presets live inside the plug-in: a location without a path, no file types.
    const clap_preset_discovery_location_t location = {
        CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT,
        LOCATION_NAME,
        CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN,
        nullptr,
    };
    return ix->declare_location && ix->declare_location(ix, &location);
}

// Deletes the whole Provider, including the clap struct the host was holding, so the provider
// pointer is dead afterwards.
void pv_destroy(const clap_preset_discovery_provider_t* provider) {
    delete static_cast<Provider*>(provider->provider_data);
}

// Walks the preset table and describes each entry through the receiver. begin_preset is required,
// as it opens the preset that the calls after it add to; the other callbacks are optional, and a
// missing one just leaves out its detail. A host that stops early still gets true, because that is
// not an error.
bool pv_get_metadata(const clap_preset_discovery_provider_t*, uint32_t kind, const char*,
                     const clap_preset_discovery_metadata_receiver_t* rc) {
    if (!rc || !rc->begin_preset) return false;
    if (kind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN) {
        // Only the location this provider declared holds its presets.
        if (rc->on_error) rc->on_error(rc, 0, "the factory presets are inside the plug-in, not in files");
        return false;
    }
    // Names the plug-in format and id, so the host can tell which plug-in loads these presets.
    const clap_universal_plugin_id_t plugin = {"clap", K70_PLUGIN_ID};
    for (unsigned i = 0; i < FACTORY_PRESET_COUNT; ++i) {
        const FactoryPreset& p = FACTORY_PRESETS[i];
        // The key passed here is the one findFactoryPreset looks up when the host asks for this
        // preset to be loaded.
        if (!rc->begin_preset(rc, p.name, p.key)) break;   // the host has seen enough
        if (rc->add_plugin_id) rc->add_plugin_id(rc, &plugin);
        if (rc->set_flags) rc->set_flags(rc, CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT);
        if (rc->add_creator) rc->add_creator(rc, DESC.vendor);
        if (rc->set_description) rc->set_description(rc, p.description);
        // The tag list ends with a null pointer, so even a preset without tags needs that
        // terminator.
        if (rc->add_feature)
            for (const char* const* t = p.tags; *t; ++t) rc->add_feature(rc, *t);
    }
    return true;
}

const void* pv_get_extension(const clap_preset_discovery_provider_t*, const char*) { return nullptr; }

uint32_t pdf_count(const clap_preset_discovery_factory_t*) { return 1; }

const clap_preset_discovery_provider_descriptor_t* pdf_descriptor(const clap_preset_discovery_factory_t*,
                                                                  uint32_t index) {
    return index == 0 ? &PROVIDER_DESC : nullptr;
}

// Returns null for a missing indexer, an unknown id or no memory; the nothrow allocation keeps an
// exception from crossing the C interface. On success the host holds the provider until it calls
// destroy.
const clap_preset_discovery_provider_t* pdf_create(const clap_preset_discovery_factory_t*,
                                                   const clap_preset_discovery_indexer_t* indexer,
                                                   const char* id) {
    if (!indexer || !id || std::strcmp(id, PROVIDER_DESC.id) != 0) return nullptr;
    Provider* p = new (std::nothrow) Provider();
    if (!p) return nullptr;
    p->indexer = indexer;
    p->clap.desc = &PROVIDER_DESC;
    p->clap.provider_data = p;
    p->clap.init = pv_init;
    p->clap.destroy = pv_destroy;
    p->clap.get_metadata = pv_get_metadata;
    p->clap.get_extension = pv_get_extension;
    return &p->clap;
}

}   // namespace

const clap_preset_discovery_factory_t PRESET_DISCOVERY_FACTORY = {pdf_count, pdf_descriptor, pdf_create};

// Matches the whole key, case included, and gives the first hit. The result points into the preset
// table, so the caller must not free it; pre_from_location reports null as an unknown load key.
const FactoryPreset* findFactoryPreset(const char* key) {
    if (!key) return nullptr;
    for (unsigned i = 0; i < FACTORY_PRESET_COUNT; ++i)
        if (!std::strcmp(FACTORY_PRESETS[i].key, key)) return &FACTORY_PRESETS[i];
    return nullptr;
}
