// The host library against the stub plug-in built beside these tests: load errors,
// the record of host-extension calls, timers, withheld host extensions, events in
// and out, 32/64-bit buffers, state streams with faults, port configuration, latency.
#include "clhost/clhost.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

// A file name in the test temp folder, unique to this process: ctest runs the test
// programs in parallel, and the plain and sanitizer builds may run at the same time.
static std::string tmpPath(const std::string& name) {
    // Tests for a leading "./". It is kept in front of the prefix, so "./a" and "a" give two
    // different strings for the same file.
    const bool dot = name.rfind("./", 0) == 0;
    return testing::TempDir() + (dot ? "./" : "") + "k70test-" + std::to_string(getpid()) + "-" +
           (dot ? name.substr(2) : name);
}

namespace {

const char* STUB = CLHOST_STUB_PATH;
// These must match the ids in the stub. TICKS is missing from its parameter list but can be read
// by id.
const clap_id GAIN = 10, MODE = 20, TICKS = 99;

// EXPECT is used because ASSERT needs a function returning void. A failed open therefore comes
// back as null, and the test has to check it before use.
clh::InstancePtr stub(const clh::HostOptions& o = {}) {
    std::string err;
    clh::InstancePtr in = clh::open_instance(STUB, "", o, &err);
    EXPECT_TRUE(in) << err;
    return in;
}

TEST(Load, FailuresGiveNullAndAReason) {
    std::string garbage = tmpPath("clhost_garbage.clap");
    { std::ofstream(garbage) << "not an ELF file"; }
    // Stands for a library that loads properly but has no CLAP entry. The last readable path wins,
    // and when none is readable that case is left out.
    std::string libm;
    for (const char* p : {"/lib/x86_64-linux-gnu/libm.so.6", "/usr/lib/x86_64-linux-gnu/libm.so.6",
                          "/lib64/libm.so.6", "/usr/lib64/libm.so.6"})
        if (access(p, R_OK) == 0) libm = p;
    struct Case {
        std::string path;
        const char* says;
    };
    std::vector<Case> cases = {{"/nonexistent/x.clap", "No such file"}, {garbage, "cannot load"}};
    if (!libm.empty()) cases.push_back({libm, "no clap_entry"});
    for (const Case& c : cases) {
        std::string err;
        EXPECT_EQ(clh::load_module(c.path, &err), nullptr) << c.path;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(err.find('\n'), std::string::npos) << "one line";
    }
    std::remove(garbage.c_str());

    std::string err;
    clh::ModulePtr m = clh::load_module(STUB, &err);
    ASSERT_TRUE(m) << err;
    EXPECT_EQ(clh::create_instance(m, "org.k70.test.other", {}, &err), nullptr);
    EXPECT_NE(err.find("org.k70.test.other"), std::string::npos) << err;
    // The stub's entry knows the plug-in factory id only and answers null to everything else.
    EXPECT_EQ(clh::factory_by_id(*m, "clap.preset-discovery-factory/2"), nullptr);
    EXPECT_NE(clh::create_instance(m, "org.k70.test.stub"), nullptr);
}

TEST(HostSide, RecordsCallsAndFiresTimers) {
    clh::InstancePtr in = stub();
    ASSERT_TRUE(in);
    std::vector<clh::Timer> ts = clh::timers(in->host);
    ASSERT_EQ(ts.size(), 1u);
    EXPECT_EQ(ts[0].period_ms, 33u);
    EXPECT_NE(ts[0].id, CLAP_INVALID_ID);

    // The timer registration made during init is already on record. Clearing it leaves only what
    // on_main_thread causes.
    clh::clear_calls(in->host);
    clh::on_main_thread(*in);
    std::vector<clh::HostCall> c = clh::calls(in->host);
    using K = clh::CallKind;
    struct Want {
        K kind;
        uint32_t a, b;
    };
    // What a and b hold depends on the kind: parameter id and flags for a clear, width and height
    // for a resize. The rows follow the order of the calls in the stub.
    const Want want[] = {{K::ParamsRequestFlush, 0, 0},
                         {K::ParamsRescan, CLAP_PARAM_RESCAN_VALUES, 0},
                         {K::ParamsClear, MODE, CLAP_PARAM_CLEAR_ALL},
                         {K::GuiRequestResize, 300, 200},
                         {K::GuiRequestShow, 0, 0},
                         {K::GuiClosed, 1, 0}};
    // Has to stop the test on a mismatch, because the loop below uses c.size() to index want as
    // well.
    ASSERT_EQ(c.size(), std::size(want));
    for (size_t i = 0; i < c.size(); ++i) {
        EXPECT_EQ(c[i].kind, want[i].kind) << i;
        EXPECT_EQ(c[i].a, want[i].a) << i;
        EXPECT_EQ(c[i].b, want[i].b) << i;
    }
    EXPECT_EQ(clh::count_calls(in->host, K::ParamsRescan), 1u);

    // Each call fires the one registered timer once, without waiting for its 33 ms, so two calls
    // make two ticks.
    EXPECT_EQ(clh::fire_timers(*in), 1);
    EXPECT_EQ(clh::fire_timers(*in), 1);
    double ticks = 0;
    ASSERT_TRUE(clh::param_value(*in, TICKS, &ticks));
    EXPECT_EQ(ticks, 2.0);

    // The plug-in unregisters its timer when destroyed; the host record outlives it here.
    in->plugin->destroy(in->plugin);
    // The plug-in has just freed itself, so the pointer is cleared to keep the instance's own
    // cleanup from using it again.
    in->plugin = nullptr;
    EXPECT_TRUE(clh::timers(in->host).empty());
    EXPECT_EQ(clh::count_calls(in->host, K::TimerUnregister), 1u);
    EXPECT_EQ(clh::calls(in->host).back().a, ts[0].id);
    EXPECT_EQ(clh::calls(in->host).back().b, 1u) << "the id was a registered one";
}

TEST(HostSide, WithheldExtensionsAreNotOffered) {
    clh::HostOptions o;
    // Set before the instance is opened, because the stub asks for timer support during init.
    o.offer_timer_support = false;
    o.offer_params = false;
    o.offer_gui = false;
    clh::InstancePtr in = stub(o);
    ASSERT_TRUE(in);
    EXPECT_TRUE(clh::timers(in->host).empty());
    EXPECT_EQ(clh::fire_timers(*in), 0);
    clh::on_main_thread(*in);
    // The stub found neither the params nor the gui extension, so on_main_thread had nothing to
    // call.
    EXPECT_TRUE(clh::calls(in->host).empty());
    const std::vector<std::string>& q = in->host.ext_queries;
    // The query is recorded even though the answer was null, which tells "not offered" apart from
    // "never asked".
    EXPECT_NE(std::find(q.begin(), q.end(), CLAP_EXT_TIMER_SUPPORT), q.end()) << "asked, refused";
    EXPECT_EQ(in->host.clap.get_extension(&in->host.clap, CLAP_EXT_PARAMS), nullptr);
}

TEST(Process, OutputEventsKeepOrderAndCapacity) {
    clh::InstancePtr in = stub();
    ASSERT_TRUE(clh::activate(*in, 48000, 1, 64));
    std::vector<float> x(64, 0.5f), y(64);
    clh::ProcessArgs a;
    a.frames = 64;
    a.in32 = {{x.data()}};
    a.out32 = {{y.data()}};
    // Time 5, Mode, value 2. The stub answers with a value of 2 * 10 for Gain between two gesture
    // events, and that value keeps the time 5.
    a.events = {{5, MODE, 2.0}};
    clh::ProcessResult r = clh::process(*in, a);
    EXPECT_EQ(r.status, CLAP_PROCESS_CONTINUE);
    ASSERT_EQ(r.events.size(), 3u);
    EXPECT_EQ(r.events[0].type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
    EXPECT_EQ(r.events[1].type, CLAP_EVENT_PARAM_VALUE);
    EXPECT_EQ(r.events[2].type, CLAP_EVENT_PARAM_GESTURE_END);
    for (const clh::OutEvent& e : r.events) EXPECT_EQ(e.id, GAIN);
    EXPECT_EQ(r.events[1].time, 5u);
    EXPECT_EQ(r.events[1].value, 20.0);
    EXPECT_EQ(r.events[1].size, sizeof(clap_event_param_value_t));
    EXPECT_EQ(r.events[1].note_id, -1);

    // Room for one event: the gesture begin fits, and the value and the gesture end are refused,
    // which makes 2.
    a.out_capacity = 1;
    r = clh::process(*in, a);
    EXPECT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.refused, 2u);

    a.out_capacity = -1;
    // The stub now gets no output list at all; it stores the mode and answers nothing.
    a.null_out_events = true;
    r = clh::process(*in, a);
    EXPECT_TRUE(r.events.empty());
    // Three process calls of 64 frames, counted whether or not their output events were accepted.
    EXPECT_EQ(in->steady_time, 3 * 64);

    // Flush delivers the same events outside process.
    std::vector<clh::OutEvent> f = clh::params_flush(*in, {{0, MODE, 1.0}});
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[1].value, 10.0);
}

TEST(Process, BufferWidthsAndChannelCounts) {
    clh::InstancePtr in = stub();
    ASSERT_TRUE(clh::activate(*in, 44100, 1, 32));
    // 64-bit stereo with a gain event: out = in * 0.5 exactly.
    std::vector<double> l(32), r(32), ol(32, 9), orr(32, 9);
    for (int i = 0; i < 32; ++i) {
        // Left rises and right falls at twice the rate, so swapped channels can't pass.
        l[i] = i * 0.01;
        r[i] = -i * 0.02;
    }
    clh::ProcessArgs a;
    a.frames = 32;
    a.in64 = {{l.data(), r.data()}};
    a.out64 = {{ol.data(), orr.data()}};
    a.events = {{0, GAIN, 0.5}};
    ASSERT_EQ(clh::process(*in, a).status, CLAP_PROCESS_CONTINUE);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(ol[i], l[i] * 0.5);
        EXPECT_EQ(orr[i], r[i] * 0.5);
    }
    // 32-bit, mono in and stereo out: both outputs carry the one input.
    std::vector<float> m(32, 0.25f), o0(32), o1(32);
    const float* ip[1] = {m.data()};
    float* op[2] = {o0.data(), o1.data()};
    // The gain of 0.5 is still in force from the call before, so 0.25 comes out as 0.125 on both
    // sides.
    ASSERT_EQ(clh::process_f32(*in, ip, 1, op, 2, 32).status, CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(o0[7], 0.125f);
    EXPECT_EQ(o1[7], 0.125f);
    // No ports at all: the stub answers with an error status, the host survives it.
    clh::ProcessArgs none;
    none.frames = 32;
    EXPECT_EQ(clh::process(*in, none).status, CLAP_PROCESS_ERROR);
}

TEST(State, RoundTripAndFaultyStreams) {
    // Two instances, so that what b reports can only have come from the state: its own gain starts
    // at 1.
    clh::InstancePtr a = stub(), b = stub();
    clh::params_flush(*a, {{0, GAIN, 0.5}, {0, MODE, 2.0}});
    std::string s;
    ASSERT_TRUE(clh::save_state(*a, &s));
    EXPECT_EQ(s, "g=0.5;m=2");
    ASSERT_TRUE(clh::load_state(*b, s));
    double v = 0;
    ASSERT_TRUE(clh::param_value(*b, GAIN, &v));
    EXPECT_EQ(v, 0.5);

    // Short reads and writes: one byte per call still moves everything.
    clh::StreamFault one;
    one.max_chunk = 1;
    clh::StreamLog log;
    std::string s1;
    ASSERT_TRUE(clh::save_state(*a, &s1, one, &log));
    EXPECT_EQ(s1, s);
    // Nine characters at one byte per call are nine calls.
    EXPECT_EQ(log.calls, s.size());
    ASSERT_TRUE(clh::load_state(*b, s, one, &log));
    // Only the bytes are compared for the load, since the stub has to read once more to see the
    // end of the stream.
    EXPECT_EQ(log.bytes, s.size());

    // A stream that fails after 5 bytes: the stub writes 4-byte pieces, so it gets
    // 4, then a short write of 1, then the error.
    clh::StreamFault five;
    five.fail_after = 5;
    std::string part;
    EXPECT_FALSE(clh::save_state(*a, &part, five, &log));
    EXPECT_EQ(part, "g=0.5");
    EXPECT_EQ(log.calls, 3u);
    // 5 bytes after the 9 of the load before: each call starts the log afresh.
    EXPECT_EQ(log.bytes, 5u);
    // The stub gives up on the first negative read and doesn't parse the part it already has.
    EXPECT_FALSE(clh::load_state(*b, s, five)) << "read error after 5 bytes";
    five.fail_return = 0;   // a premature end instead of an error: "g=0.5" lacks m=
    EXPECT_FALSE(clh::load_state(*b, s, five));
}

TEST(Ports, ConfigurableDraftIdAndLatency) {
    clh::InstancePtr in = stub();
    // The stub answers the draft id only, so the host library has to try that one as well and
    // remember which one worked.
    ASSERT_STREQ(in->config_ports_id, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT);
    ASSERT_EQ(clh::audio_ports(*in, true).at(0).channel_count, 2u);
    EXPECT_FALSE(clh::can_apply_ports(*in, {{true, 0, 3, nullptr}}));
    // The input request alone would be accepted, as the later call shows; the output request
    // beside it sinks the list.
    EXPECT_FALSE(clh::apply_ports(*in, {{true, 0, 1, CLAP_PORT_MONO}, {false, 0, 1, nullptr}}));
    EXPECT_EQ(clh::audio_ports(*in, true).at(0).channel_count, 2u) << "refused as a whole";
    EXPECT_TRUE(clh::can_apply_ports(*in, {{true, 0, 1, CLAP_PORT_MONO}}));
    ASSERT_TRUE(clh::apply_ports(*in, {{true, 0, 1, CLAP_PORT_MONO}}));
    clh::PortInfo p;
    // Asked again after the change, because the port description follows the new channel count.
    ASSERT_TRUE(clh::audio_port_info(*in, 0, true, &p));
    EXPECT_EQ(p.channel_count, 1u);
    EXPECT_EQ(p.port_type, "mono");
    EXPECT_FALSE(p.port_type_null);
    // There is one port in each direction, so index 1 is already past the end.
    EXPECT_FALSE(clh::audio_port_info(*in, 1, true, &p));
    bool has = false;
    EXPECT_EQ(clh::latency(*in, &has), 7u);
    EXPECT_TRUE(has);
}

TEST(Params, TextsAndLookups) {
    clh::InstancePtr in = stub();
    std::string t;
    ASSERT_TRUE(clh::value_to_text(*in, GAIN, 1.5, &t));
    EXPECT_EQ(t, "1.50 x");
    // Four bytes hold three characters and the terminator, so "1.50 x" ends after "1.5".
    ASSERT_TRUE(clh::value_to_text(*in, GAIN, 1.5, &t, 4));
    EXPECT_EQ(t, "1.5") << "cut to the buffer the host offered";
    EXPECT_FALSE(clh::value_to_text(*in, 5, 1.0, &t));
    double v = 0;
    // The letter is turned into its position: C is 2.
    ASSERT_TRUE(clh::text_to_value(*in, MODE, "C", &v));
    EXPECT_EQ(v, 2.0);
    clh::ParamInfo p;
    EXPECT_TRUE(clh::find_param(*in, "mo", &p));   // unique prefix
    EXPECT_EQ(p.id, MODE);
    EXPECT_FALSE(clh::find_param(*in, "", &p));
    EXPECT_FALSE(clh::find_param(*in, "Volume", &p));
    EXPECT_TRUE(clh::find_param_by_id(*in, GAIN, &p));
    EXPECT_EQ(p.name, "Gain");
}

}   // namespace
