/*
 * Loads every factory preset once into a temporary CLAP instance, reads the parameters back and
 * keeps the result for the life of the process. The program parameter's range and the mapping from
 * a normalized value to an index both come from that table, so a preset that fails to load takes
 * no number and later ones move up.
 */
#include "vst3/programs.h"

#include <cmath>

#include "plugin/presets.h"
#include "plugin/self_host.h"

namespace k70vst3 {

namespace {

ProgramTable build() {
    ProgramTable t;
    clap_host_t host{};
    selfhost::fillHost(host, nullptr, "VST3 programs");
    const clap_plugin_t* plug = selfhost::createClapPlugin(&host);
    if (!plug) return t;
    auto load =
        static_cast<const clap_plugin_preset_load_t*>(plug->get_extension(plug, CLAP_EXT_PRESET_LOAD));
    ParamMap map;
    auto params = static_cast<const clap_plugin_params_t*>(plug->get_extension(plug, CLAP_EXT_PARAMS));
    if (load && params && readParamMap(plug, map)) {
        for (unsigned i = 0; i < FACTORY_PRESET_COUNT; ++i) {
            const FactoryPreset& preset = FACTORY_PRESETS[i];
            if (!load->from_location(plug, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, preset.key))
                continue;
            std::vector<std::pair<uint32_t, double>> v;
            for (const ParamRange& r : map.params) {
                double x;
                if (params->get_value(plug, r.id, &x)) v.emplace_back(r.id, x);
            }
            // Both lists grow together, so one program index serves presets and values alike.
            t.presets.push_back(&preset);
            t.values.push_back(std::move(v));
        }
    }
    plug->destroy(plug);
    return t;
}

}   // namespace

const ProgramTable& programs() {
    static const ProgramTable table = build();
    return table;
}

ParamRange programParam() {
    ParamRange r;
    r.id = PROGRAM_PARAM_ID;
    r.min = 0.0;
    // With no program or just one the maximum stays 1, so the range never has zero width.
    r.max = programs().count() > 1 ? programs().count() - 1 : 1;
    r.def = 0.0;
    r.steps = int32_t(r.max);
    r.name = "Factory preset";
    return r;
}

int32_t programOf(double normalized) {
    // On the audio thread too: nothing here allocates.
    const int32_t n = programs().count();
    // The negated test also rejects NaN. With five programs, 0.6 gives 2.4 and picks index 2.
    if (n <= 0 || !(normalized >= 0.0 && normalized <= 1.0)) return -1;
    return n == 1 ? 0 : int32_t(std::lround(normalized * (n - 1)));
}

}   // namespace k70vst3
