// Failures on the main thread reach the host's log ("clap.log") when it has one.
#include <cstdlib>

#include "fixture.h"

namespace {

// Points DISPLAY at a display no server answers for the scope's life.
struct NoXServer {
    NoXServer() {
        const char* d = std::getenv("DISPLAY");
        had = d != nullptr;
        if (had) saved = d;
        setenv("DISPLAY", ":4711", 1);
    }
    ~NoXServer() {
        if (had) setenv("DISPLAY", saved.c_str(), 1);
        else unsetenv("DISPLAY");
    }
    bool had = false;
    std::string saved;
};

std::vector<clh::HostCall> logCalls(const clh::Instance& in) {
    std::vector<clh::HostCall> v;
    for (const clh::HostCall& c : clh::calls(in.host))
        if (c.kind == clh::CallKind::Log) v.push_back(c);
    return v;
}

}   // namespace

TEST(HostLog, EditorWithoutAnXServerSaysWhy) {
    NoXServer noX;
    for (bool offer : {true, false}) {
        SCOPED_TRACE(offer ? "host with a log" : "host without a log");
        clh::HostOptions opt;
        opt.offer_log = offer;
        auto in = openPlugin(opt);
        ASSERT_TRUE(in);
        const auto* gui = static_cast<const clap_plugin_gui_t*>(clh::extension(*in, CLAP_EXT_GUI));
        ASSERT_NE(gui, nullptr);
        EXPECT_FALSE(gui->create(in->plugin, CLAP_WINDOW_API_X11, false));
        const std::vector<clh::HostCall> logs = logCalls(*in);
        if (!offer) {
            EXPECT_TRUE(logs.empty());
            continue;
        }
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].a, uint32_t(CLAP_LOG_WARNING));
        EXPECT_NE(logs[0].text.find("X display"), std::string::npos) << logs[0].text;
        EXPECT_NE(logs[0].text.find(":4711"), std::string::npos) << logs[0].text;
        // A second attempt fails and reports again.
        EXPECT_FALSE(gui->create(in->plugin, CLAP_WINDOW_API_X11, false));
        EXPECT_EQ(logCalls(*in).size(), 2u);
    }
}
