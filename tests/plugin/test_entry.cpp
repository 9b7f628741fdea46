/*
 * Checks the built plug-in from the outside, the way a host meets it. The first test loads the
 * module and goes from entry to factory to descriptor to instances, with wrong ids and an index
 * past the end along the way. The other two begin with openPlugin() and question a created
 * instance: which extensions it answers, which values it starts with, and what process does
 * before, during and after activation.
 */
#include <cstring>

#include "fixture.h"
#include "k70_version.h"

TEST(Entry, FactoryAndDescriptor) {
    std::string err;
    auto mod = clh::load_module(K70_CLAP_PATH, &err);
    ASSERT_TRUE(mod) << err;
    EXPECT_EQ(mod->entry->clap_version.major, 1u);
    EXPECT_EQ(mod->entry->clap_version.minor, 2u);
    EXPECT_EQ(mod->entry->clap_version.revision, 2u);
    EXPECT_NE(clh::factory_by_id(*mod, "clap.preset-discovery-factory/2"), nullptr);
    EXPECT_EQ(clh::factory_by_id(*mod, "clap.plugin-invalidation-factory/1"), nullptr);
    // The same id in capitals finds nothing: ids are matched exactly, case included.
    EXPECT_EQ(clh::factory_by_id(*mod, "CLAP.PLUGIN-FACTORY"), nullptr);
    EXPECT_EQ(clh::plugin_count(*mod), 1u);
    // With a count of 1 the only valid index is 0; one past it must give null.
    EXPECT_EQ(clh::descriptor(*mod, 1), nullptr);
    const clap_plugin_descriptor_t* d = clh::descriptor(*mod, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->id, PLUGIN_ID);
    EXPECT_STREQ(d->name, "Corvane K70-II Bass Amp");
    EXPECT_STREQ(d->vendor, "Ferrowick");
    // The version project() sets in CMakeLists.txt, which the build hands to the plug-in.
    EXPECT_STREQ(d->version, K70_VERSION);
    ASSERT_TRUE(d->url && d->manual_url && d->support_url);
    EXPECT_STREQ(d->url, "");
    EXPECT_STREQ(d->manual_url, "");
    EXPECT_STREQ(d->support_url, "");
    EXPECT_STREQ(d->description,
                 "PA board (tone controls, volume, 5-band EQ) from the 1979 service manual, with MA "
                 "board power amp clipping and 15\" speaker");
    std::vector<std::string> features;
    // The list carries no length and ends at a null pointer. Comparing the whole vector also pins
    // the order of the features.
    for (auto f = d->features; *f; ++f) features.push_back(*f);
    EXPECT_EQ(features, (std::vector<std::string>{"audio-effect", "equalizer", "stereo"}));

    // Creating instances changes nothing in the factory; a wrong id creates nothing.
    auto a = clh::create_instance(mod, PLUGIN_ID);
    auto b = clh::create_instance(mod, PLUGIN_ID);
    EXPECT_TRUE(a && b);
    EXPECT_EQ(clh::plugin_count(*mod), 1u);
    // Factory and host are valid here, so the id is the one ground for refusal.
    EXPECT_EQ(mod->factory->create_plugin(mod->factory, &a->host.clap, "com.ferrowick.other"), nullptr);
}

TEST(Entry, ExtensionsAnsweredAndDefaultsSet) {
    auto in = openPlugin();
    ASSERT_TRUE(in);
    for (const char* id :
         {"clap.gui", "clap.timer-support", "clap.latency", "clap.params", "clap.audio-ports",
          "clap.configurable-audio-ports/1", "clap.configurable-audio-ports.draft1", "clap.state",
          "clap.preset-load/2", "clap.preset-load.draft/2", "clap.render"})
        EXPECT_NE(clh::extension(*in, id), nullptr) << id;
    // Both spellings lead to one and the same table, so a host that knows either gets the same
    // behaviour.
    EXPECT_EQ(clh::extension(*in, "clap.configurable-audio-ports/1"),
              clh::extension(*in, "clap.configurable-audio-ports.draft1"));
    for (const char* id :
         {"clap.note-ports", "clap.audio-ports-config", "clap.gui/2", "clap.preset-load", ""})
        EXPECT_EQ(clh::extension(*in, id), nullptr) << id;
    bool has = false;
    EXPECT_GT(clh::latency(*in, &has), 0u);   // the power amp's path (exact figure: Process tests)
    EXPECT_TRUE(has);
    const double defaults[16] = {0, 5, 5, 5, 5, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0};
    for (int i = 0; i < 16; ++i) {
        // -1 is none of the defaults, so a call that reports success without writing a value still
        // fails.
        double v = -1;
        ASSERT_TRUE(clh::param_value(*in, clap_id(i), &v));
        EXPECT_EQ(v, defaults[i]) << i;
    }
}

TEST(Entry, LifeCycleToleratesRepeatsAndProcessWhileInactive) {
    auto in = openPlugin();
    ASSERT_TRUE(in);
    Block b(256);   // longer than the latency
    for (auto& x : b.inL) x = 0.5f;
    b.inR = b.inL;
    // Process before any activation: silence, CONTINUE.
    auto r = b.run(*in);
    EXPECT_EQ(r.status, CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(peakOf(b.outL), 0.0);
    ASSERT_TRUE(clh::activate(*in, 48000, 1, 256));
    // Again without deactivation: the host's own call, past the host code's bookkeeping.
    ASSERT_TRUE(in->plugin->activate(in->plugin, 44100, 1, 256));
    EXPECT_EQ(b.run(*in).status, CLAP_PROCESS_CONTINUE);
    EXPECT_GT(peakOf(b.outL), 0.0);
    clh::deactivate(*in);
    // Overwrites the sound of the active run with 3s, so the zeros expected below cannot be left
    // over from it.
    std::fill(b.outL.begin(), b.outL.end(), 3.f);
    EXPECT_EQ(b.run(*in).status, CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(peakOf(b.outL), 0.0);
}
