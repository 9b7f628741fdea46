// The factory presets in the LV2 edition: both plug-ins of the bundle list the presets
// the CLAP plug-in offers (as lilv, and so Ardour's preset menu, finds them), and a
// preset applied through lilv plays the same bits as the same preset loaded into the
// CLAP plug-in, the player's measured input peak kept in both.
#include <lv2/atom/atom.h>
#include <lv2/presets/presets.h>

#include <map>

#include "lv2/ports.h"
#include "lv2_render.h"

namespace {

using namespace lr;

lh::World& world() {
    static lh::World w(K70_LV2_BUNDLE, K70_LV2_SO);
    return w;
}

std::string nodeText(const LilvNode* n) { return n && lilv_node_is_string(n) ? lilv_node_as_string(n) : ""; }

// Label -> comment of every preset lilv relates to the plug-in.
std::map<std::string, std::string> lv2Presets(const char* pluginUri) {
    lh::World& w = world();
    std::map<std::string, std::string> r;
    const LilvPlugin* p = w.plugin(pluginUri);
    EXPECT_NE(p, nullptr);
    if (!p) return r;
    LilvNode* type = lilv_new_uri(w.world, LV2_PRESETS__Preset);
    LilvNode* label = lilv_new_uri(w.world, LILV_NS_RDFS "label");
    LilvNode* comment = lilv_new_uri(w.world, LILV_NS_RDFS "comment");
    LilvNodes* presets = lilv_plugin_get_related(p, type);
    LILV_FOREACH(nodes, i, presets) {
        const LilvNode* preset = lilv_nodes_get(presets, i);
        lilv_world_load_resource(w.world, preset);
        LilvNode* l = lilv_world_get(w.world, preset, label, nullptr);
        LilvNode* c = lilv_world_get(w.world, preset, comment, nullptr);
        r[nodeText(l)] = nodeText(c);
        lilv_node_free(l);
        lilv_node_free(c);
    }
    lilv_nodes_free(presets);
    lilv_node_free(comment);
    lilv_node_free(label);
    lilv_node_free(type);
    return r;
}

// Applies a preset to the instance's ports as a host does: the preset's state restored
// through lilv, its port values written to the ports.
bool applyLv2Preset(lh::Instance& p, const std::string& presetUri) {
    lh::World& w = p.w;
    LilvNode* node = lilv_new_uri(w.world, presetUri.c_str());
    lilv_world_load_resource(w.world, node);
    LilvState* state = lilv_state_new_from_world(w.world, &w.urid.map, node);
    lilv_node_free(node);
    if (!state) return false;
    struct Ctx {
        lh::Instance* p;
        lh::World* w;
        int set = 0;
    } ctx{&p, &w};
    lilv_state_restore(
        state, p.inst,
        [](const char* symbol, void* data, const void* value, uint32_t size, uint32_t type) {
            auto* c = static_cast<Ctx*>(data);
            if (size == sizeof(float) && type == c->w->urid(LV2_ATOM__Float)) {
                c->p->port(symbol) = *static_cast<const float*>(value);
                ++c->set;
            }
        },
        &ctx, 0, nullptr);
    lilv_state_free(state);
    return ctx.set == k70::N_PARAMS;
}

}   // namespace

TEST(Lv2Presets, BothPluginsListThePresetsOfTheClapPlugin) {
    std::string err;
    auto mod = clh::load_module(K70_CLAP_PATH, &err);
    ASSERT_TRUE(mod) << err;
    clh::PresetCrawl crawl;
    ASSERT_TRUE(clh::crawl_presets(*mod, &crawl));
    std::map<std::string, std::string> clap;
    for (const clh::PresetInfo& p : crawl.presets) clap[p.name] = p.description;
    ASSERT_FALSE(clap.empty());
    EXPECT_EQ(lv2Presets(STEREO), clap);
    EXPECT_EQ(lv2Presets(MONO), clap);
}

TEST(Lv2Presets, APresetPlaysAsInTheClapPluginAndKeepsTheMeasuredPeak) {
    // The player's loudest note so far peaked at 0.8, above anything in the phrase: a
    // preset that restarted the measurement would drive the power amp harder.
    const uint32_t block = 256;
    Channels before(1, std::vector<float>(block * 20));
    for (size_t i = 0; i < before[0].size(); ++i)
        before[0][i] = float(0.8 * std::sin(2 * M_PI * 110.0 * i / RATE));
    const Channels in = phrase(1);
    for (const char* key : {"driven-stack", "flatwound-thump", "scooped-slap"}) {
        SCOPED_TRACE(key);
        lh::Instance p(world(), MONO, RATE, block);
        ASSERT_TRUE(p.ok());
        runLv2(p, before, block);
        ASSERT_TRUE(applyLv2Preset(p, std::string(MONO) + k70lv2::PRESET_URI_INFIX + key));
        const Channels lv2 = runLv2(p, in, block);
        EXPECT_NEAR(p.port("input_peak"), 20.0 * std::log10(0.8), 1e-3);

        clh::InstancePtr c = openClap(1, block);
        ASSERT_TRUE(c);
        runClap(*c, before, block);
        ASSERT_TRUE(clh::load_preset(*c, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, key));
        EXPECT_EQ(firstDifference(lv2, runClap(*c, in, block)), "");
    }
}
