// The factory presets through the real .clap: the files in the source tree against what
// the plug-in's state reader makes of them, a host's crawl of the preset-discovery
// factory against the catalogue, loading through preset-load, and refused loads.
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "fixture.h"

namespace {

struct CatalogueEntry {
    std::string key, name, description, text;
    std::vector<std::string> tags;
};

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, s.find_last_not_of(' ') - a + 1);
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    EXPECT_TRUE(f) << path;
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The catalogue and preset files as they stand in the source tree.
std::vector<CatalogueEntry> catalogue() {
    std::vector<CatalogueEntry> r;
    std::istringstream in(readFile(std::string(K70_PRESET_DIR) + "/catalogue.txt"));
    std::string line;
    while (std::getline(in, line)) {
        if (trim(line).empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::istringstream ls(line);
        for (std::string part; std::getline(ls, part, '|');) f.push_back(trim(part));
        EXPECT_EQ(f.size(), 4u) << line;
        if (f.size() != 4) continue;
        CatalogueEntry e{
            f[0], f[1], f[3], readFile(std::string(K70_PRESET_DIR) + "/" + f[0] + ".preset"), {}};
        std::istringstream ts(f[2]);
        for (std::string t; ts >> t;) e.tags.push_back(t);
        r.push_back(e);
    }
    EXPECT_FALSE(r.empty());
    return r;
}

// Values by key of a state text's lines.
std::map<int, double> valuesOf(const std::string& text) {
    std::map<int, double> v;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            v[std::atoi(line.substr(0, eq).c_str())] = std::strtod(line.c_str() + eq + 1, nullptr);
    }
    return v;
}

std::string savedState(const clh::Instance& in) {
    std::string s;
    EXPECT_TRUE(clh::save_state(in, &s));
    return s;
}

}   // namespace

TEST(Presets, EveryFileIsAStateThePluginSavesAsItIs) {
    // Read by the plug-in's own state reader and saved again, a preset comes back line for
    // line: every parameter in order, none clamped, no unknown key, each number in the
    // form the plug-in writes. The measured reference is the instance's, not the file's.
    for (const CatalogueEntry& e : catalogue()) {
        SCOPED_TRACE(e.key);
        auto in = openPlugin();
        ASSERT_TRUE(in);
        ASSERT_TRUE(clh::load_state(*in, e.text));
        const std::string saved = savedState(*in);
        EXPECT_EQ(saved.substr(0, e.text.size()), e.text);
        EXPECT_EQ(saved.substr(e.text.size()), "999=0\n");
        EXPECT_EQ(valuesOf(e.text).count(999), 0u);
    }
}

TEST(Presets, AHostCrawlFindsEveryPresetWithItsMetadata) {
    std::string err;
    auto mod = clh::load_module(K70_CLAP_PATH, &err);
    ASSERT_TRUE(mod) << err;
    const void* factory = clh::factory_by_id(*mod, "clap.preset-discovery-factory/2");
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(clh::factory_by_id(*mod, "clap.preset-discovery-factory/draft-2"), factory);

    clh::PresetCrawl crawl;
    ASSERT_TRUE(clh::crawl_presets(*mod, &crawl));
    EXPECT_STREQ(crawl.factory_id, "clap.preset-discovery-factory/2");
    EXPECT_TRUE(crawl.errors.empty()) << crawl.errors.front();
    ASSERT_EQ(crawl.providers.size(), 1u);
    EXPECT_EQ(crawl.providers[0].vendor, "Ferrowick");
    EXPECT_TRUE(crawl.filetypes.empty());
    ASSERT_EQ(crawl.locations.size(), 1u);
    EXPECT_EQ(crawl.locations[0].kind, uint32_t(CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN));
    EXPECT_TRUE(crawl.locations[0].location_null);
    EXPECT_EQ(crawl.locations[0].flags, uint32_t(CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT));

    const std::vector<CatalogueEntry> cat = catalogue();
    ASSERT_EQ(crawl.presets.size(), cat.size());
    for (size_t i = 0; i < cat.size(); ++i) {
        const clh::PresetInfo& p = crawl.presets[i];
        SCOPED_TRACE(cat[i].key);
        EXPECT_EQ(p.name, cat[i].name);
        EXPECT_EQ(p.load_key, cat[i].key);
        EXPECT_EQ(p.description, cat[i].description);
        EXPECT_EQ(p.features, cat[i].tags);
        EXPECT_EQ(p.plugin_ids, std::vector<std::string>{std::string("clap:") + PLUGIN_ID});
        EXPECT_TRUE(p.flags_set);
        EXPECT_EQ(p.flags, uint32_t(CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT));
        EXPECT_EQ(p.creators, std::vector<std::string>{"Ferrowick"});
        EXPECT_EQ(p.location_kind, uint32_t(CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN));
    }
}

TEST(Presets, LoadingGivesTheFileValuesAndKeepsTheMeasuredPeak) {
    auto in = openPlugin();
    ASSERT_TRUE(in);
    ASSERT_NE(clh::extension(*in, "clap.preset-load/2"), nullptr);
    EXPECT_EQ(clh::extension(*in, "clap.preset-load.draft/2"), clh::extension(*in, "clap.preset-load/2"));
    // The player has been measured: a peak of 0.375 with the reference on auto.
    ASSERT_TRUE(clh::activate(*in, 48000, 1, 256));
    Block b(256);
    b.inL[100] = b.inR[100] = 0.375f;
    b.run(*in);
    const std::string ref = "999=0.375\n";
    ASSERT_NE(savedState(*in).find(ref), std::string::npos);

    for (const CatalogueEntry& e : catalogue()) {
        SCOPED_TRACE(e.key);
        clh::clear_calls(in->host);
        ASSERT_TRUE(clh::load_preset(*in, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, e.key));
        const std::map<int, double> want = valuesOf(e.text);
        ASSERT_EQ(want.size(), 16u);
        for (const auto& [id, value] : want) {
            double v = -1e9;
            ASSERT_TRUE(clh::param_value(*in, clap_id(id), &v));
            EXPECT_EQ(v, value) << "parameter " << id;
        }
        EXPECT_NE(savedState(*in).find(ref), std::string::npos);
        // The host hears of it: the values to rescan, the preset loaded.
        const std::vector<clh::HostCall> calls = clh::calls(in->host);
        auto has = [&](clh::CallKind k, const std::string& text) {
            for (const clh::HostCall& c : calls)
                if (c.kind == k && (text.empty() || c.text == text)) return true;
            return false;
        };
        EXPECT_TRUE(has(clh::CallKind::ParamsRescan, ""));
        EXPECT_TRUE(has(clh::CallKind::PresetLoaded, e.key));
        EXPECT_FALSE(has(clh::CallKind::PresetLoadError, ""));
        // The audio path takes it up.
        EXPECT_EQ(b.run(*in).status, CLAP_PROCESS_CONTINUE);
    }

    // A host without the preset-load host extension loads presets all the same.
    clh::HostOptions quiet;
    quiet.offer_preset_load = false;
    auto other = openPlugin(quiet);
    ASSERT_TRUE(other);
    EXPECT_TRUE(clh::load_preset(*other, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "scooped-slap"));
    double treble = 0;
    ASSERT_TRUE(clh::param_value(*other, 2, &treble));
    EXPECT_EQ(treble, valuesOf(readFile(std::string(K70_PRESET_DIR) + "/scooped-slap.preset"))[2]);
}

TEST(Presets, RefusedLoadsChangeNothingAndTellTheHost) {
    auto in = openPlugin();
    ASSERT_TRUE(in);
    ASSERT_TRUE(clh::params_flush(*in, {{0, 1, 7.25}}).empty());
    const std::string before = savedState(*in);
    struct Case {
        uint32_t kind;
        const char* location;
        const char* key;
    };
    const char* file = "/tmp/clean-di.preset";
    for (const Case& c :
         {Case{CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "no-such-preset"},
          Case{CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "Clean DI"},   // a name, not a key
          Case{CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, ""},
          Case{CLAP_PRESET_DISCOVERY_LOCATION_FILE, file, "clean-di"}, Case{7, nullptr, "clean-di"}}) {
        SCOPED_TRACE(c.key);
        clh::clear_calls(in->host);
        EXPECT_FALSE(clh::load_preset(*in, c.kind, c.location, c.key));
        EXPECT_EQ(clh::count_calls(in->host, clh::CallKind::PresetLoadError), 1u);
        EXPECT_EQ(clh::count_calls(in->host, clh::CallKind::Log), 1u);
        EXPECT_EQ(clh::count_calls(in->host, clh::CallKind::PresetLoaded), 0u);
        EXPECT_EQ(savedState(*in), before);
    }
    EXPECT_FALSE(
        in->preset_load->from_location(in->plugin, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, nullptr));
    EXPECT_EQ(savedState(*in), before);
}

namespace {

// A host's receiver that has seen enough after `limit` presets.
struct Impatient {
    int begun = 0, limit = 0, after = 0;
};

}   // namespace

TEST(Presets, TheProviderFollowsTheFactoryRules) {
    std::string err;
    auto mod = clh::load_module(K70_CLAP_PATH, &err);
    ASSERT_TRUE(mod) << err;
    auto f = static_cast<const clap_preset_discovery_factory_t*>(
        clh::factory_by_id(*mod, "clap.preset-discovery-factory/2"));
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->count(f), 1u);
    EXPECT_EQ(f->get_descriptor(f, 1), nullptr);
    const clap_preset_discovery_provider_descriptor_t* d = f->get_descriptor(f, 0);
    ASSERT_NE(d, nullptr);

    clap_preset_discovery_indexer_t ix{};
    ix.clap_version = CLAP_VERSION;
    ix.name = "test";
    ix.declare_location = [](const clap_preset_discovery_indexer_t*,
                             const clap_preset_discovery_location_t*) { return true; };
    EXPECT_EQ(f->create(f, &ix, "com.ferrowick.other"), nullptr);
    EXPECT_EQ(f->create(f, nullptr, d->id), nullptr);

    const clap_preset_discovery_provider_t* p = f->create(f, &ix, d->id);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->init(p));
    Impatient seen;
    seen.limit = 3;
    clap_preset_discovery_metadata_receiver_t rc{};
    rc.receiver_data = &seen;
    rc.begin_preset = [](const clap_preset_discovery_metadata_receiver_t* r, const char*, const char*) {
        auto* s = static_cast<Impatient*>(r->receiver_data);
        return ++s->begun < s->limit;
    };
    // Any metadata after the refused preset breaks the rule.
    rc.set_description = [](const clap_preset_discovery_metadata_receiver_t* r, const char*) {
        auto* s = static_cast<Impatient*>(r->receiver_data);
        if (s->begun >= s->limit) ++s->after;
    };
    EXPECT_TRUE(p->get_metadata(p, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, &rc));
    EXPECT_EQ(seen.begun, 3);
    EXPECT_EQ(seen.after, 0);
    // The presets are inside the plug-in: a file location holds none of them.
    EXPECT_FALSE(p->get_metadata(p, CLAP_PRESET_DISCOVERY_LOCATION_FILE, "/tmp/x.preset", &rc));
    EXPECT_EQ(p->get_extension(p, "anything"), nullptr);
    p->destroy(p);
}

TEST(Presets, ScoopedSlapIsScoopedAndBrighterThanTheDefault) {
    // Sines through the plug-in: the gain at 60 Hz, 500 Hz and 5 kHz, in dB.
    auto gains = [](const char* preset) {
        auto in = openPlugin();
        EXPECT_TRUE(in);
        if (preset) {
            EXPECT_TRUE(clh::load_preset(*in, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, preset));
        }
        EXPECT_TRUE(clh::activate(*in, 48000, 1, 480));
        std::vector<double> g;
        for (double f : {60.0, 500.0, 5000.0}) {
            Block b(480);
            uint64_t phase = 0;
            double out = 0, inp = 0;
            for (int k = 0; k < 60; ++k) {   // 0.6 s; the last 0.25 s are measured
                b.sine(f, 48000, 0.25, phase);
                b.run(*in);
                if (k < 35) continue;
                for (size_t i = 0; i < b.inL.size(); ++i) {
                    out += double(b.outL[i]) * b.outL[i];
                    inp += double(b.inL[i]) * b.inL[i];
                }
            }
            g.push_back(10.0 * std::log10(out / inp));
        }
        return g;
    };
    const std::vector<double> def = gains(nullptr), slap = gains("scooped-slap");
    ASSERT_EQ(slap.size(), 3u);
    // 500 Hz well below both 60 Hz and 5 kHz ...
    EXPECT_LT(slap[1], slap[0] - 10.0);
    EXPECT_LT(slap[1], slap[2] - 10.0);
    // ... a deeper scoop than the default's, and brighter: more 5 kHz against 60 Hz.
    auto scoop = [](const std::vector<double>& g) { return (g[0] + g[2]) / 2 - g[1]; };
    EXPECT_GT(scoop(slap), scoop(def) + 3.0);
    EXPECT_GT(slap[2] - slap[0], def[2] - def[0] + 3.0);
}
