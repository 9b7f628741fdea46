// A small LV2 host on lilv for the tests: it loads the bundle from the build tree,
// instantiates a plug-in with a URID map and (optionally) the host's block-length
// option, connects every port to buffers of its own (an atom port to a sequence buffer
// whose capacity it sets before every run), runs blocks, and saves and restores state
// through the plug-in's state interface as hosts do.
#pragma once

#include <dlfcn.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lh {

// URIs to URIDs, as a host's map does it.
struct UridMap {
    std::vector<std::string> uris;
    LV2_URID_Map map{this, mapUri};
    LV2_URID_Unmap unmap{this, unmapUrid};
    static LV2_URID mapUri(LV2_URID_Map_Handle h, const char* uri) {
        auto* m = static_cast<UridMap*>(h);
        for (size_t i = 0; i < m->uris.size(); ++i)
            if (m->uris[i] == uri) return LV2_URID(i + 1);
        m->uris.push_back(uri);
        return LV2_URID(m->uris.size());
    }
    static const char* unmapUrid(LV2_URID_Unmap_Handle h, LV2_URID u) {
        auto* m = static_cast<UridMap*>(h);
        return u >= 1 && u <= m->uris.size() ? m->uris[u - 1].c_str() : nullptr;
    }
    LV2_URID operator()(const char* uri) { return mapUri(this, uri); }
};

// The lilv world with the bundle loaded.
struct World {
    LilvWorld* world = lilv_world_new();
    UridMap urid;
    // binary: the bundle's shared object. It stays mapped for the life of the process,
    // as in most hosts; unmapped, the libraries it brought in (cairo's pixman) would
    // leave their static data behind for a leak checker to report.
    World(const std::string& bundleDir, const std::string& binary) {
        dlopen(binary.c_str(), RTLD_NOW | RTLD_NODELETE);
        LilvNode* b = lilv_new_file_uri(world, nullptr, (bundleDir + "/").c_str());
        lilv_world_load_specifications(world);
        lilv_world_load_bundle(world, b);
        lilv_node_free(b);
    }
    ~World() { lilv_world_free(world); }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    const LilvPlugin* plugin(const char* uri) {
        LilvNode* u = lilv_new_uri(world, uri);
        const LilvPlugin* p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), u);
        lilv_node_free(u);
        return p;
    }
};

// One running plug-in with a buffer for every port.
struct Instance {
    World& w;
    const LilvPlugin* plugin;
    LilvInstance* inst = nullptr;
    std::vector<float> control;                 // one value per port (audio ports unused)
    std::vector<std::vector<float>> audioIn;    // per input channel
    std::vector<std::vector<float>> audioOut;   // per output channel
    std::vector<uint32_t> inPorts, outPorts;
    // Atom output ports by index, each a sequence buffer of ATOM_CAPACITY bytes.
    static constexpr uint32_t ATOM_CAPACITY = 4096;
    std::map<uint32_t, std::vector<uint64_t>> atomOut;
    int32_t maxBlock = 0;
    std::vector<LV2_Options_Option> options;

    // block: frames per run, the size of the audio buffers; maxBlockOption > 0 tells
    // the plug-in the host's longest block through the options feature.
    Instance(World& world, const char* uri, double rate, uint32_t block, int32_t maxBlockOption = 0)
        : w(world), plugin(world.plugin(uri)) {
        if (!plugin) return;
        maxBlock = maxBlockOption;
        LV2_Feature mapF{LV2_URID__map, &w.urid.map};
        LV2_Feature unmapF{LV2_URID__unmap, &w.urid.unmap};
        options.push_back({LV2_OPTIONS_INSTANCE, 0, w.urid(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
                           w.urid(LV2_ATOM__Int), &maxBlock});
        options.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
        LV2_Feature optF{LV2_OPTIONS__options, options.data()};
        std::vector<const LV2_Feature*> f = {&mapF, &unmapF};
        if (maxBlockOption > 0) f.push_back(&optF);
        f.push_back(nullptr);
        inst = lilv_plugin_instantiate(plugin, rate, f.data());
        if (!inst) return;

        const uint32_t n = lilv_plugin_get_num_ports(plugin);
        control.assign(n, 0.0f);
        std::vector<float> mins(n), maxs(n), defs(n);
        lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defs.data());
        LilvNode* audio = lilv_new_uri(w.world, LV2_CORE__AudioPort);
        LilvNode* atom = lilv_new_uri(w.world, LV2_ATOM__AtomPort);
        LilvNode* input = lilv_new_uri(w.world, LV2_CORE__InputPort);
        for (uint32_t i = 0; i < n; ++i) {
            const LilvPort* p = lilv_plugin_get_port_by_index(plugin, i);
            if (lilv_port_is_a(plugin, p, audio)) {
                (lilv_port_is_a(plugin, p, input) ? inPorts : outPorts).push_back(i);
            } else if (lilv_port_is_a(plugin, p, atom)) {
                auto& buf = atomOut[i];
                buf.assign(ATOM_CAPACITY / sizeof(uint64_t), 0);
                lilv_instance_connect_port(inst, i, buf.data());
            } else {
                control[i] = std::isnan(defs[i]) ? 0.0f : defs[i];
                lilv_instance_connect_port(inst, i, &control[i]);
            }
        }
        lilv_node_free(audio);
        lilv_node_free(atom);
        lilv_node_free(input);
        audioIn.assign(inPorts.size(), std::vector<float>(block, 0.0f));
        audioOut.assign(outPorts.size(), std::vector<float>(block, 0.0f));
        for (size_t c = 0; c < inPorts.size(); ++c)
            lilv_instance_connect_port(inst, inPorts[c], audioIn[c].data());
        for (size_t c = 0; c < outPorts.size(); ++c)
            lilv_instance_connect_port(inst, outPorts[c], audioOut[c].data());
        lilv_instance_activate(inst);
    }
    ~Instance() {
        if (inst) {
            lilv_instance_deactivate(inst);
            lilv_instance_free(inst);
        }
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool ok() const { return inst != nullptr; }

    uint32_t portIndex(const char* symbol) const {
        LilvNode* s = lilv_new_string(w.world, symbol);
        const LilvPort* p = lilv_plugin_get_port_by_symbol(plugin, s);
        lilv_node_free(s);
        return p ? lilv_port_get_index(plugin, p) : UINT32_MAX;
    }
    float& port(const char* symbol) { return control.at(portIndex(symbol)); }

    void run(uint32_t frames) {
        for (auto& [index, buf] : atomOut) {
            auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(buf.data());
            seq->atom.type = 0;
            seq->atom.size = ATOM_CAPACITY - sizeof(LV2_Atom);
        }
        lilv_instance_run(inst, frames);
    }
    // An atom output port's sequence after the last run.
    const LV2_Atom_Sequence* atomPort(const char* symbol) const {
        auto it = atomOut.find(portIndex(symbol));
        return it == atomOut.end() ? nullptr : reinterpret_cast<const LV2_Atom_Sequence*>(it->second.data());
    }
    // The state:StateChanged objects on the notify port after the last run, as a host
    // reads them; -1 when the port does not hold a well-formed sequence within its buffer.
    int stateChangedEvents() const {
        const LV2_Atom_Sequence* seq = atomPort("notify");
        if (!seq || seq->atom.type != w.urid(LV2_ATOM__Sequence) || seq->atom.size < sizeof(LV2_Atom_Sequence_Body) ||
            seq->atom.size > ATOM_CAPACITY - sizeof(LV2_Atom))
            return -1;
        int n = 0;
        LV2_ATOM_SEQUENCE_FOREACH(seq, ev) {
            if (ev->body.type != w.urid(LV2_ATOM__Object)) return -1;
            const auto* obj = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
            if (obj->body.otype == w.urid(LV2_STATE__StateChanged) && obj->atom.size == sizeof(LV2_Atom_Object_Body))
                ++n;
            else
                return -1;
        }
        return n;
    }

    const LV2_State_Interface* stateInterface() const {
        return static_cast<const LV2_State_Interface*>(
            lilv_instance_get_extension_data(inst, LV2_STATE__interface));
    }

    // The plug-in's state as key -> (type, bytes), stored as a host would.
    struct Stored {
        uint32_t type;
        std::string value;
    };
    std::map<uint32_t, Stored> save() {
        std::map<uint32_t, Stored> out;
        const LV2_State_Interface* s = stateInterface();
        if (!s) return out;
        s->save(
            lilv_instance_get_handle(inst),
            [](LV2_State_Handle h, uint32_t key, const void* v, size_t size, uint32_t type,
               uint32_t) -> LV2_State_Status {
                (*static_cast<std::map<uint32_t, Stored>*>(h))[key] = {
                    type, std::string(static_cast<const char*>(v), size)};
                return LV2_STATE_SUCCESS;
            },
            &out, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
        return out;
    }
    LV2_State_Status restore(const std::map<uint32_t, Stored>& st) {
        const LV2_State_Interface* s = stateInterface();
        if (!s) return LV2_STATE_ERR_NO_FEATURE;
        return s->restore(
            lilv_instance_get_handle(inst),
            [](LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type,
               uint32_t* flags) -> const void* {
                auto& m = *static_cast<const std::map<uint32_t, Stored>*>(h);
                auto it = m.find(key);
                if (it == m.end()) return nullptr;
                *size = it->second.value.size();
                *type = it->second.type;
                *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
                return it->second.value.data();
            },
            const_cast<std::map<uint32_t, Stored>*>(&st), 0, nullptr);
    }
};

}   // namespace lh
