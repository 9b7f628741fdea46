// The VST3 edition as a host's scanner and generic editor see it, through the bundle's
// GetPluginFactory: the class information, the interfaces, and parameters and programs
// that are the CLAP plug-in's own (the .clap file, read by the project's CLAP host, is
// the independent reference).
#include <cmath>
#include <map>

#include "k70_version.h"
#include "vst3_render.h"

namespace {

// The bundle is loaded on the first call and kept in a static, so all tests here share one module.
// A failed load is not retried: later calls fail the expectation again, but with an empty message,
// because err is filled only while the static is initialised.
v3h::ModulePtr module() {
    std::string err;
    static v3h::ModulePtr m = v3h::loadBundle(K70_VST3_BUNDLE, &err);
    EXPECT_TRUE(m) << err;
    return m;
}

// Each call creates a fresh instance from the shared module, so settings changed in one test do
// not reach the next. EXPECT does not stop the test, so callers must assert the returned pointer
// before using it.
v3h::InstancePtr open() {
    std::string err;
    v3h::InstancePtr in = v3h::createInstance(module(), nullptr, &err);
    EXPECT_TRUE(in) << err;
    return in;
}

// Opens a separate instance of the CLAP file to compare against. As with open(), the result can be
// null after a failure and has to be asserted by the caller.
clh::InstancePtr clap() {
    std::string err;
    clh::InstancePtr in = clh::open_instance(K70_CLAP_PATH, "", {}, &err);
    EXPECT_TRUE(in) << err;
    return in;
}

TEST(Vst3Factory, DescribesOneEffectClassAsTheClapDescriptorDoes) {
    ASSERT_TRUE(module());
    clh::InstancePtr c = clap();
    ASSERT_TRUE(c);
    // The reference points into the plug-in's own descriptor, so c has to stay alive as long as d
    // is read.
    const clap_plugin_descriptor_t& d = *c->plugin->desc;
    v3h::FactoryInfo fi;
    ASSERT_TRUE(v3h::factoryInfo(*module(), &fi));
    EXPECT_EQ(fi.vendor, d.vendor);
    EXPECT_EQ(fi.flags & (1 << 4), 1 << 4) << "unicode class names";
    EXPECT_TRUE(v3h::factoryHas(*module(), v3_plugin_factory_2_iid));
    EXPECT_TRUE(v3h::factoryHas(*module(), v3_plugin_factory_3_iid));

    const std::vector<v3h::ClassInfo> cls = v3h::classes(*module());
    ASSERT_EQ(cls.size(), 1u);
    const v3h::ClassInfo& ci = cls[0];
    EXPECT_EQ(ci.category, "Audio Module Class");
    // The largest int32 is VST3's value for a class that may be instantiated any number of times.
    EXPECT_EQ(ci.cardinality, 0x7FFFFFFF);
    EXPECT_EQ(ci.name, d.name);
    // The vendor, version and UTF-16 checks below rest on the second and third class-info
    // structures, so the test stops here if either is absent.
    ASSERT_TRUE(ci.has2 && ci.has3);
    EXPECT_EQ(ci.vendor, d.vendor);
    EXPECT_EQ(ci.version, K70_VERSION);   // the one version of the build
    EXPECT_EQ(ci.version, d.version);
    // rfind with position 0 can match only at the start, so this is a prefix test: further
    // subcategories may follow "Fx|Distortion".
    EXPECT_EQ(ci.subCategories.rfind("Fx|Distortion", 0), 0u) << ci.subCategories;
    EXPECT_EQ(ci.sdkVersion.rfind("VST 3.", 0), 0u) << ci.sdkVersion;
    EXPECT_EQ(ci.flags, 0u) << "processor and controller are one object";
    EXPECT_EQ(ci.name16, ci.name);
    EXPECT_EQ(ci.vendor16, ci.vendor);
    EXPECT_EQ(ci.version16, ci.version);
    EXPECT_EQ(ci.sdkVersion16, ci.sdkVersion);
}

TEST(Vst3Factory, TheComponentIsProcessorControllerAndProgramList) {
    v3h::InstancePtr in = open();
    ASSERT_TRUE(in);
    EXPECT_TRUE(in->processor);
    EXPECT_TRUE(in->controller);
    EXPECT_TRUE(in->units);
    void* needs = v3h::queryComponent(*in, v3_process_context_requirements_iid);
    ASSERT_TRUE(needs);
    // Zero sets no requirement flag: the processor asks the host for no transport, tempo or other
    // process-context data.
    EXPECT_EQ(v3h::vt<v3_process_context_requirements_cpp>(needs).req.get_process_context_requirements(needs),
              0u);
    v3h::release(needs);
    EXPECT_EQ(v3h::queryComponent(*in, v3_connection_point_iid), nullptr);
    EXPECT_EQ(v3h::queryComponent(*in, v3_plugin_view_iid), nullptr);
    // Each interface finds the others again (the host may ask any of them).
    void* again = nullptr;
    // The query starts from the units interface and must give back the very pointer held as the
    // component. A successful query adds a reference, hence the release two lines below.
    ASSERT_EQ(v3h::vt<v3_funknown>(in->units).query_interface(in->units, v3_component_iid, &again), V3_OK);
    EXPECT_EQ(again, static_cast<void*>(in->component));
    v3h::release(again);
    // All bits set is VST3's infinite tail, so a host should not stop processing on account of a
    // finite tail length.
    EXPECT_EQ(v3h::tail(*in), 0xFFFFFFFFu) << "the amp decides when it is silent";

    // Another class id is no class of this factory.
    void* obj = reinterpret_cast<void*>(1);
    const v3_tuid other = {1, 2, 3};
    EXPECT_NE(v3h::vt<v3_plugin_factory_cpp>(module()->factory)
                  .v1.create_instance(module()->factory, other, v3_component_iid, &obj),
              V3_OK);
    EXPECT_EQ(obj, nullptr);
}

TEST(Vst3Factory, MonoAndStereoArrangementsAsTheClapPortsAllow) {
    v3h::InstancePtr in = open();
    ASSERT_TRUE(in);
    // Asks the component anew on every call, so the same lambda shows the channel count before and
    // after an arrangement change. Only bus 0 of the given direction is read.
    auto channels = [&](int dir) {
        v3_bus_info bi{};
        EXPECT_EQ(
            v3h::vt<v3_component_cpp>(in->component).comp.get_bus_info(in->component, V3_AUDIO, dir, 0, &bi),
            V3_OK);
        return bi.channel_count;
    };
    EXPECT_EQ(v3h::vt<v3_component_cpp>(in->component).comp.get_bus_count(in->component, V3_AUDIO, V3_INPUT),
              1);
    EXPECT_EQ(v3h::vt<v3_component_cpp>(in->component).comp.get_bus_count(in->component, V3_EVENT, V3_INPUT),
              0);
    EXPECT_EQ(channels(V3_INPUT), 2);
    // Arrangements are bit masks with one bit per speaker. ST has two bits set, and adding
    // V3_SPEAKER_C further down makes three channels.
    const v3_speaker_arrangement M = V3_SPEAKER_M, ST = V3_SPEAKER_L | V3_SPEAKER_R;
    EXPECT_EQ(v3h::arrange(*in, M, ST), V3_TRUE);
    EXPECT_EQ(channels(V3_INPUT), 1);
    EXPECT_EQ(channels(V3_OUTPUT), 2);
    v3_speaker_arrangement a = 0;
    EXPECT_EQ(v3h::vt<v3_audio_processor_cpp>(in->processor)
                  .proc.get_bus_arrangement(in->processor, V3_INPUT, 0, &a),
              V3_OK);
    EXPECT_EQ(a, M);
    // Three channels are no arrangement of the amp, and a refusal changes nothing.
    EXPECT_EQ(v3h::arrange(*in, ST | V3_SPEAKER_C, ST), V3_FALSE);
    // The input still has the 1 channel of the accepted mono-to-stereo arrangement, not the 2 it
    // started with, so a refused request neither applies nor resets anything.
    EXPECT_EQ(channels(V3_INPUT), 1);
    EXPECT_EQ(v3h::vt<v3_audio_processor_cpp>(in->processor)
                  .proc.can_process_sample_size(in->processor, V3_SAMPLE_64),
              V3_TRUE);
}

// ---------------------------------------------------------------- parameters

TEST(Vst3Params, TheClapParametersWithTheirNamesRangesAndDefaults) {
    v3h::InstancePtr in = open();
    clh::InstancePtr c = clap();
    ASSERT_TRUE(in && c);
    const std::vector<clh::ParamInfo> ref = clh::param_list(*c);
    const std::vector<v3h::ParamInfo> ps = v3h::params(*in);
    // The loop below pairs both lists by index, so the order has to agree as well. The extra VST3
    // parameter must come last, where ps.back() looks for it.
    ASSERT_EQ(ps.size(), ref.size() + 1) << "the CLAP parameters and the program change";
    for (size_t i = 0; i < ref.size(); ++i) {
        const v3h::ParamInfo& p = ps[i];
        SCOPED_TRACE(ref[i].name);
        EXPECT_EQ(p.id, ref[i].id);
        EXPECT_EQ(p.title, ref[i].name);
        EXPECT_EQ(ref[i].name.rfind(p.shortTitle, 0), 0u);
        EXPECT_EQ(p.unit, 0);
        const bool stepped = ref[i].flags & CLAP_PARAM_IS_STEPPED;
        // VST3 counts steps, not values: a stepped parameter from 0 to 2 has three choices but a
        // step count of 2. Zero marks a continuous parameter.
        EXPECT_EQ(p.steps, stepped ? int32_t(ref[i].max - ref[i].min) : 0);
        EXPECT_EQ(p.flags & V3_PARAM_CAN_AUTOMATE, V3_PARAM_CAN_AUTOMATE);
        EXPECT_EQ(bool(p.flags & V3_PARAM_IS_LIST), stepped);
        // p.def is normalized, so it is converted to a plain value before being compared with the
        // CLAP default.
        EXPECT_EQ(v3h::toPlain(*in, p.id, p.def), ref[i].def);
        EXPECT_EQ(v3h::toPlain(*in, p.id, 0.0), ref[i].min);
        EXPECT_EQ(v3h::toPlain(*in, p.id, 1.0), ref[i].max);
        // Nothing has been set on this new instance yet, so its current value must equal the
        // default.
        EXPECT_EQ(v3h::getNormalized(*in, p.id), p.def);
    }
    const v3h::ParamInfo& prog = ps.back();
    EXPECT_TRUE(prog.flags & V3_PARAM_PROGRAM_CHANGE);
    EXPECT_FALSE(prog.flags & V3_PARAM_CAN_AUTOMATE);
}

// Plain values of a parameter to try: its ends, its default, choices or a spread of
// values between, and values that are awkward in binary.
std::vector<double> trials(const clh::ParamInfo& p) {
    std::vector<double> v = {p.min, p.max, p.def};
    if (p.flags & CLAP_PARAM_IS_STEPPED) {
        // The ends and the default come up a second time here, which only repeats a check.
        for (double x = p.min; x <= p.max; ++x) v.push_back(x);
        return v;
    }
    // Cuts the range into 40 equal parts and takes the 39 inner points: a range of 0 to 10 gives
    // 0.25, 0.5 and so on up to 9.75.
    for (int k = 1; k < 40; ++k) v.push_back(p.min + (p.max - p.min) * k / 40.0);
    for (double x : {0.1, 0.3, 0.7, 1.15, 2.35, 4.9, 250.0, 333.3, 1e-3})
        if (x >= p.min && x <= p.max) v.push_back(x);
    return v;
}

TEST(Vst3Params, EveryParameterShowsAndReadsTheClapTexts) {
    v3h::InstancePtr in = open();
    clh::InstancePtr c = clap();
    ASSERT_TRUE(in && c);
    for (const clh::ParamInfo& p : clh::param_list(*c)) {
        for (double x : trials(p)) {
            SCOPED_TRACE(p.name + " = " + std::to_string(x));
            std::string want, shown;
            ASSERT_TRUE(clh::value_to_text(*c, p.id, x, &want));
            const double n = v3h::toNormalized(*in, p.id, x);
            EXPECT_GE(n, 0.0);
            EXPECT_LE(n, 1.0);
            // The comparison is exact, without a tolerance, so converting to normalized and back
            // may not lose even the last bit of any trial value.
            EXPECT_EQ(v3h::toPlain(*in, p.id, n), x) << "the plain value comes back unchanged";
            ASSERT_TRUE(v3h::valueText(*in, p.id, n, &shown));
            EXPECT_EQ(shown, want);
            // The text read back is the same value's text.
            double back = -1;
            ASSERT_TRUE(v3h::textValue(*in, p.id, shown, &back));
            std::string again;
            ASSERT_TRUE(v3h::valueText(*in, p.id, back, &again));
            EXPECT_EQ(again, shown);
        }
    }
}

// Hosts that keep normalized values in single precision (Ardour among them) round them:
// a value set there still arrives as the value that was set.
TEST(Vst3Params, ValuesFromHostsThatRoundNormalizedValuesToFloatsArriveAsSet) {
    v3h::InstancePtr in = open();
    clh::InstancePtr c = clap();
    ASSERT_TRUE(in && c);
    for (const clh::ParamInfo& p : clh::param_list(*c)) {
        for (double x : trials(p)) {
            // The cast drops the double's lower bits: 0.1 becomes about 0.1000000015. The next
            // line still expects exactly x, so the conversion to plain has to absorb that error.
            const float n = float(v3h::toNormalized(*in, p.id, x));
            EXPECT_EQ(v3h::toPlain(*in, p.id, n), x) << p.name << " = " << x;
        }
    }
}

TEST(Vst3Params, TypedTextsAreReadAsTheClapPluginReadsThemWithinTheRange) {
    v3h::InstancePtr in = open();
    clh::InstancePtr c = clap();
    ASSERT_TRUE(in && c);
    struct Case {
        uint32_t id;
        const char* text;
    } cases[] = {{14, "-6 dB"}, {12, "250 mV"}, {12, "-10 dBu"}, {11, "on"}, {10, "lin"},
                 {0, "low"},    {5, "+2.5"},    {14, "+30"},     {1, "-4"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        double plain, n;
        ASSERT_TRUE(clh::text_to_value(*c, k.id, k.text, &plain));
        ASSERT_TRUE(v3h::textValue(*in, k.id, k.text, &n));
        clh::ParamInfo p;
        ASSERT_TRUE(clh::find_param_by_id(*c, k.id, &p));
        // The CLAP reading may lie outside the parameter's range while a normalized value cannot,
        // so the expectation is clamped first: a text read as -4 on a range starting at 0 must
        // arrive as 0.
        EXPECT_EQ(v3h::toPlain(*in, k.id, n), std::min(p.max, std::max(p.min, plain)));
    }
    // A recognisable start value shows that a text that cannot be read leaves the output as it
    // was.
    double n = 0.25;
    EXPECT_FALSE(v3h::textValue(*in, 14, "loud", &n));
    EXPECT_EQ(n, 0.25);
}

// ---------------------------------------------------------------- programs

TEST(Vst3Programs, TheFactoryPresetsOfTheClapPluginAsTheRootUnitsProgramList) {
    v3h::InstancePtr in = open();
    ASSERT_TRUE(in);
    std::string err;
    auto mod = clh::load_module(K70_CLAP_PATH, &err);
    ASSERT_TRUE(mod) << err;
    clh::PresetCrawl crawl;
    ASSERT_TRUE(clh::crawl_presets(*mod, &crawl));
    std::vector<std::string> clapNames;
    for (const clh::PresetInfo& p : crawl.presets) clapNames.push_back(p.name);
    ASSERT_FALSE(clapNames.empty());

    const std::vector<std::string> names = v3h::programNames(*in);
    // Comparing the vectors checks the number and order of the programs too, which matters because
    // a program is chosen by its index.
    EXPECT_EQ(names, clapNames);
    // The program-change parameter steps through the same list, by name.
    const uint32_t id = vr::programParam(*in);
    const v3h::ParamInfo info = v3h::params(*in).back();
    // Indexes run from 0 to size - 1, so the step count is one less than the number of programs.
    EXPECT_EQ(info.steps, int32_t(names.size()) - 1);
    for (size_t i = 0; i < names.size(); ++i) {
        std::string text;
        ASSERT_TRUE(v3h::valueText(*in, id, v3h::toNormalized(*in, id, double(i)), &text));
        EXPECT_EQ(text, names[i]);
        double n;
        ASSERT_TRUE(v3h::textValue(*in, id, names[i], &n));
        EXPECT_EQ(v3h::toPlain(*in, id, n), double(i));
    }
}

// A program chosen by the host sets every control as the preset loaded into the CLAP
// plug-in does, and the plug-in tells the host that it changed the values.
TEST(Vst3Programs, ChoosingAProgramSetsThePresetAndAnnouncesTheNewValues) {
    v3h::InstancePtr in = open();
    clh::InstancePtr c = clap();
    ASSERT_TRUE(in && c);
    const uint32_t id = vr::programParam(*in);
    const int32_t k = vr::programIndex(*in, "Driven Stack");
    ASSERT_TRUE(clh::load_preset_by_name(*c, "Driven Stack"));
    // Drops whatever was recorded while opening, so the counts below cover only what follows the
    // program change.
    in->handler.calls.clear();
    ASSERT_EQ(v3h::setNormalized(*in, id, v3h::toNormalized(*in, id, k)), V3_OK);
    // A single call in total also means that the new values are not reported one by one as edits.
    ASSERT_EQ(in->handler.calls.size(), 1u);
    EXPECT_EQ(in->handler.calls[0].kind, v3h::HandlerCall::Restart);
    // The recorded value carries the restart flags. Masking checks the one that matters and allows
    // others beside it.
    EXPECT_EQ(int32_t(in->handler.calls[0].value) & V3_RESTART_PARAM_VALUES_CHANGED,
              V3_RESTART_PARAM_VALUES_CHANGED);
    for (const clh::ParamInfo& p : clh::param_list(*c)) {
        double want;
        ASSERT_TRUE(clh::param_value(*c, p.id, &want));
        EXPECT_EQ(v3h::toPlain(*in, p.id, v3h::getNormalized(*in, p.id)), want) << p.name;
    }
    EXPECT_EQ(v3h::getNormalized(*in, id), v3h::toNormalized(*in, id, k));
    // Told again of the program it has, the plug-in keeps the settings made since.
    ASSERT_EQ(v3h::setNormalized(*in, 1, 0.25), V3_OK);
    ASSERT_EQ(v3h::setNormalized(*in, id, v3h::toNormalized(*in, id, k)), V3_OK);
    EXPECT_EQ(v3h::getNormalized(*in, 1), 0.25);
    // Still the one restart from the first choice: neither the single parameter change nor the
    // repeated program announced another.
    EXPECT_EQ(in->handler.count(v3h::HandlerCall::Restart), 1u);
}

}   // namespace
