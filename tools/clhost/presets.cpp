// Preset discovery the way a host's indexer crawls it (factory, providers, indexer,
// metadata receiver), and preset loading through the plug-in's preset-load extension.
//
// The indexer is strict where the ABI sets rules, so that a test sees a provider that
// breaks them: no call into the indexer before provider init, a plug-in location without
// a path and a file location with one, metadata only inside a begun preset.
#include "clhost/clhost.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace clh {

namespace {

// Collects what a module's preset discovery providers declare into a PresetCrawl, and loads a
// preset by name from such a crawl. crawl_presets runs crawl_provider for each provider with a
// descriptor and an id, which hands over an indexer for the declarations and then a metadata
// receiver for each location or file. Both callback tables point to the same Crawler, whose state
// tells a callback whether it comes at an allowed moment. Broken rules become text in errors and
// the crawl goes on. The Crawler and both tables live on crawl_provider's stack, so a provider
// must not use them after its destroy.
struct Crawler {
    // Not owned, and shared by all providers of a crawl, so its lists may already hold entries of
    // earlier ones.
    PresetCrawl* out = nullptr;
    std::string provider;       // id of the provider being crawled
    bool ready = false;         // provider init has been called: the indexer may be used
    bool in_receiver = false;   // a get_metadata call is running
    bool stopped = false;       // begin_preset refused: the provider must stop
    // Kind and location of the running get_metadata call; rc_begin copies them into each preset,
    // because begin_preset does not carry them.
    uint32_t kind = 0;
    std::string location;
    size_t first = 0;   // index of the first preset of this get_metadata call
};

Crawler& C(const clap_preset_discovery_indexer_t* ix) { return *static_cast<Crawler*>(ix->indexer_data); }
Crawler& C(const clap_preset_discovery_metadata_receiver_t* r) {
    return *static_cast<Crawler*>(r->receiver_data);
}

// Building a std::string from null is undefined, so optional ABI strings pass through here.
std::string str(const char* s) { return s ? s : ""; }

bool usable(Crawler& c, const char* what) {
    if (c.ready) return true;
    c.out->errors.push_back(c.provider + ": " + what + " before provider init");
    return false;
}

bool CLAP_ABI ix_filetype(const clap_preset_discovery_indexer_t* ix,
                          const clap_preset_discovery_filetype_t* t) {
    Crawler& c = C(ix);
    if (!usable(c, "declare_filetype")) return false;
    if (!t || !t->name) {
        c.out->errors.push_back(c.provider + ": file type without a name");
        return false;
    }
    c.out->filetypes.push_back({t->name, str(t->description), str(t->file_extension)});
    return true;
}

bool CLAP_ABI ix_location(const clap_preset_discovery_indexer_t* ix,
                          const clap_preset_discovery_location_t* l) {
    Crawler& c = C(ix);
    if (!usable(c, "declare_location")) return false;
    const bool plugin = l && l->kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN;
    const bool file = l && l->kind == CLAP_PRESET_DISCOVERY_LOCATION_FILE;
    // For a null l both flags are false, and the first test ends the check before l is read. A
    // kind that is neither plug-in nor file is refused as well.
    if (!l || !l->name || !(plugin || file) || (plugin && l->location) || (file && !l->location)) {
        c.out->errors.push_back(c.provider + ": invalid location");
        return false;
    }
    PresetLocation pl;
    pl.flags = l->flags;
    pl.name = l->name;
    pl.kind = l->kind;
    pl.location = str(l->location);
    // Remembers that the pointer was null, which the empty string from str no longer shows.
    pl.location_null = !l->location;
    c.out->locations.push_back(pl);
    return true;
}

bool CLAP_ABI ix_soundpack(const clap_preset_discovery_indexer_t* ix,
                           const clap_preset_discovery_soundpack_t* s) {
    Crawler& c = C(ix);
    if (!usable(c, "declare_soundpack")) return false;
    if (!s || !s->id || !s->name) {
        c.out->errors.push_back(c.provider + ": sound pack without id or name");
        return false;
    }
    c.out->soundpacks.push_back({s->flags, s->id, s->name, str(s->description), str(s->vendor)});
    return true;
}

const void* CLAP_ABI ix_extension(const clap_preset_discovery_indexer_t*, const char*) { return nullptr; }

// The preset the receiver's metadata calls apply to, or null (recorded as an error).
PresetInfo* current(const clap_preset_discovery_metadata_receiver_t* r, const char* what) {
    Crawler& c = C(r);
    // The size test asks whether this get_metadata call has begun a preset. With 3 presets from
    // earlier files first is 3, so a size of 3 is an error; after begin_preset it is 4 and back()
    // is the new one. Without the test the metadata would land on a preset of another file.
    if (!c.in_receiver || c.out->presets.size() <= c.first || c.stopped) {
        c.out->errors.push_back(c.provider + ": " + what + " outside a begun preset");
        return nullptr;
    }
    // Points into the vector, so it is valid only until the next begin_preset adds an entry; the
    // callers use it at once.
    return &c.out->presets.back();
}

void CLAP_ABI rc_on_error(const clap_preset_discovery_metadata_receiver_t* r, int32_t os_error,
                          const char* msg) {
    Crawler& c = C(r);
    // Accepted at any moment, even with no preset begun, since an error may come before the first
    // one.
    c.out->errors.push_back(c.provider + ": " + str(msg) + " (os error " + std::to_string(os_error) + ")");
}

bool CLAP_ABI rc_begin(const clap_preset_discovery_metadata_receiver_t* r, const char* name,
                       const char* key) {
    Crawler& c = C(r);
    if (!c.in_receiver || c.stopped) {
        c.out->errors.push_back(c.provider + ": begin_preset outside get_metadata");
        return false;
    }
    PresetInfo p;
    p.provider = c.provider;
    p.location_kind = c.kind;
    p.location = c.location;
    p.name = str(name);
    p.load_key = str(key);
    // From here on the metadata calls apply to this preset, until the next begin_preset adds
    // another.
    c.out->presets.push_back(p);
    return true;
}

void CLAP_ABI rc_plugin_id(const clap_preset_discovery_metadata_receiver_t* r,
                           const clap_universal_plugin_id_t* id) {
    if (PresetInfo* p = current(r, "add_plugin_id"))
        p->plugin_ids.push_back(id ? str(id->abi) + ":" + str(id->id) : std::string(":"));
}

void CLAP_ABI rc_soundpack(const clap_preset_discovery_metadata_receiver_t* r, const char* id) {
    if (PresetInfo* p = current(r, "set_soundpack_id")) p->soundpack = str(id);
}

void CLAP_ABI rc_flags(const clap_preset_discovery_metadata_receiver_t* r, uint32_t flags) {
    if (PresetInfo* p = current(r, "set_flags")) {
        p->flags = flags;
        // Tells flags set to 0 from flags never set.
        p->flags_set = true;
    }
}

void CLAP_ABI rc_creator(const clap_preset_discovery_metadata_receiver_t* r, const char* creator) {
    if (PresetInfo* p = current(r, "add_creator")) p->creators.push_back(str(creator));
}

void CLAP_ABI rc_description(const clap_preset_discovery_metadata_receiver_t* r, const char* d) {
    if (PresetInfo* p = current(r, "set_description")) p->description = str(d);
}

void CLAP_ABI rc_timestamps(const clap_preset_discovery_metadata_receiver_t* r, clap_timestamp_t,
                            clap_timestamp_t) {
    // The times are not kept; the call is made only to record an error if no preset has been
    // begun.
    current(r, "set_timestamps");
}

void CLAP_ABI rc_feature(const clap_preset_discovery_metadata_receiver_t* r, const char* f) {
    if (PresetInfo* p = current(r, "add_feature")) p->features.push_back(str(f));
}

void CLAP_ABI rc_extra(const clap_preset_discovery_metadata_receiver_t* r, const char*, const char*) {
    current(r, "add_extra_info");
}

// The files a file location stands for: itself, or the files of the declared types
// under the directory it names.
std::vector<std::string> files_of(const PresetLocation& l, const std::vector<PresetFiletype>& types) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The error_code form does not throw. A path that is no directory, even a missing one, is
    // returned as it is and left for get_metadata to judge.
    if (!fs::is_directory(l.location, ec)) return {l.location};
    std::vector<std::string> r;
    // An error while walking ends the loop and keeps the files found so far.
    for (auto it = fs::recursive_directory_iterator(l.location, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const std::string ext = it->path().extension().string();
        const bool match =
            types.empty() || std::any_of(types.begin(), types.end(), [&](const PresetFiletype& t) {
                // extension() includes the dot and the declared type does not, so "abc" is
                // compared as ".abc", with case mattering. An empty extension matches every file,
                // as does having no declared types.
                return t.extension.empty() || ext == "." + t.extension;
            });
        if (match) r.push_back(it->path().string());
    }
    // Directory order is unspecified; sorting makes the crawl give the same order each time.
    std::sort(r.begin(), r.end());
    return r;
}

void crawl_provider(const clap_preset_discovery_factory_t* f, const char* id, PresetCrawl* out) {
    Crawler c;
    c.out = out;
    c.provider = id;
    clap_preset_discovery_indexer_t ix{};
    ix.clap_version = clap_version_t K70_CLAP_VERSION_INIT;
    ix.name = "clhost";
    ix.vendor = "k70 project";
    ix.url = "";
    ix.version = "1.0";
    ix.indexer_data = &c;
    ix.declare_filetype = ix_filetype;
    ix.declare_location = ix_location;
    ix.declare_soundpack = ix_soundpack;
    ix.get_extension = ix_extension;

    const clap_preset_discovery_provider_t* p = f->create(f, &ix, id);
    if (!p) {
        out->errors.push_back(c.provider + ": create failed");
        return;
    }
    // Marks where this provider's entries start in the shared lists. If earlier providers declared
    // 2 locations, firstLocation is 2 and the copy below begins at index 2.
    const size_t firstLocation = out->locations.size(), firstType = out->filetypes.size();
    // Set just before init, where the provider is meant to declare things. A declaration made
    // during create still finds it false and is recorded as an error.
    c.ready = true;
    if (!p->init(p)) {
        out->errors.push_back(c.provider + ": init failed");
        // A created provider has to be destroyed even when its init failed.
        p->destroy(p);
        return;
    }
    const std::vector<PresetFiletype> types(out->filetypes.begin() + long(firstType), out->filetypes.end());
    // Copies, because the indexer stays usable and a declaration made during get_metadata could
    // grow the vector while the loop below runs over it.
    const std::vector<PresetLocation> locations(out->locations.begin() + long(firstLocation),
                                                out->locations.end());

    clap_preset_discovery_metadata_receiver_t rc{};
    rc.receiver_data = &c;
    rc.on_error = rc_on_error;
    rc.begin_preset = rc_begin;
    rc.add_plugin_id = rc_plugin_id;
    rc.set_soundpack_id = rc_soundpack;
    rc.set_flags = rc_flags;
    rc.add_creator = rc_creator;
    rc.set_description = rc_description;
    rc.set_timestamps = rc_timestamps;
    rc.add_feature = rc_feature;
    rc.add_extra_info = rc_extra;

    auto metadata = [&](uint32_t kind, const char* location) {
        c.kind = kind;
        c.location = str(location);
        // Has to be set anew for each call, as current() uses it to tell this call's presets from
        // older ones.
        c.first = out->presets.size();
        c.stopped = false;
        c.in_receiver = true;
        // A failure is only noted: presets begun before it stay in the list, and the next location
        // is still crawled.
        if (!p->get_metadata(p, kind, location, &rc))
            out->errors.push_back(c.provider + ": get_metadata failed for " +
                                  (location ? location : "(plug-in)"));
        c.in_receiver = false;
    };
    for (const PresetLocation& l : locations) {
        if (l.kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN) {
            // A plug-in location has no path, so null is passed and the presets get an empty
            // location.
            metadata(l.kind, nullptr);
        } else {
            // A directory leads to one get_metadata call per matching file, and each preset then
            // carries the path of its file and not that of the directory.
            for (const std::string& file : files_of(l, types)) metadata(l.kind, file.c_str());
        }
    }
    p->destroy(p);
}

std::string lower(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 have where char is signed.
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

}   // namespace

// The result tells whether the module has a discovery factory, not whether presets were found: a
// factory with no providers gives true and empty lists.
bool crawl_presets(const Module& m, PresetCrawl* out) {
    PresetCrawl r;
    const clap_preset_discovery_factory_t* f = nullptr;
    for (const char* id : {CLAP_PRESET_DISCOVERY_FACTORY_ID, CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT}) {
        f = static_cast<const clap_preset_discovery_factory_t*>(factory_by_id(m, id));
        if (f) {
            r.factory_id = id;
            // The first id that is answered wins, so a module offering both is not crawled twice.
            break;
        }
    }
    if (f) {
        const uint32_t n = f->count(f);
        for (uint32_t i = 0; i < n; ++i) {
            const clap_preset_discovery_provider_descriptor_t* d = f->get_descriptor(f, i);
            if (!d || !d->id) {
                // Without a descriptor there is no id to name the provider by, so its index is
                // used, and the others are still crawled.
                r.errors.push_back("provider " + std::to_string(i) + " has no descriptor");
                continue;
            }
            r.providers.push_back({d->id, str(d->name), str(d->vendor)});
            crawl_provider(f, d->id, &r);
        }
    }
    if (out) *out = r;
    return f != nullptr;
}

bool load_preset(const Instance& in, uint32_t location_kind, const char* location,
                 const std::string& load_key) {
    if (!in.preset_load) return false;
    // The location is passed on unchanged and may be null, as it is for presets inside the
    // plug-in.
    return in.preset_load->from_location(in.plugin, location_kind, location, load_key.c_str());
}

bool load_preset_by_name(const Instance& in, const std::string& name, std::string* err) {
    // Stores the reason and returns false, so each failing step is a single return.
    auto fail = [err](const std::string& why) {
        if (err) *err = why;
        return false;
    };
    if (!in.module) return fail("no plug-in module");
    if (!in.preset_load) return fail("the plug-in cannot load presets");
    PresetCrawl crawl;
    // Crawls afresh on every call. This fails only when there is no factory; an empty preset list
    // ends in the "no preset named" message.
    if (!crawl_presets(*in.module, &crawl)) return fail("the plug-in has no presets");
    const PresetInfo* hit = nullptr;
    // An exact match anywhere in the list beats one that ignores case. With "lead" before "Lead",
    // the name "Lead" takes the second in pass 0, while "LEAD" finds nothing there and takes the
    // first in pass 1.
    for (int pass = 0; pass < 2 && !hit; ++pass) {
        for (const PresetInfo& p : crawl.presets) {
            // Presets kept in files are passed over, which is why load_preset can be given a null
            // location below.
            if (p.location_kind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN) continue;
            const bool match = pass == 0 ? (p.name == name || p.load_key == name)
                                         : (lower(p.name) == lower(name) || lower(p.load_key) == lower(name));
            if (match) {
                // Points into crawl.presets, so crawl must stay alive and unchanged until the
                // preset is loaded.
                hit = &p;
                break;
            }
        }
    }
    if (!hit) return fail("no preset named '" + name + "' (see --list-presets)");
    if (!load_preset(in, hit->location_kind, nullptr, hit->load_key))
        return fail("the plug-in failed to load the preset '" + hit->name + "'");
    return true;
}

}   // namespace clh
