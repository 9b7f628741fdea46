// The X error trap against a real X server: handler installation and restoring
// across nested traps, and routing of errors by connection.
// gtest first: Xlib's macros (None, Bool, ...) would break its headers.
#include <gtest/gtest.h>

#include "gui/fwx.h"
#include "xvfb.h"

#include <vector>

namespace {

// A foreign handler, standing in for the host's: records what reaches it.
struct Seen {
    Display* dpy;
    int code;
};
std::vector<Seen> g_seen;
int hostHandler(Display* d, XErrorEvent* e) {
    g_seen.push_back({d, e->error_code});
    return 0;
}
int otherLibHandler(Display*, XErrorEvent*) { return 0; }

// Reads the installed handler without leaving a change behind.
fwx::Handler current() {
    fwx::Handler h = XSetErrorHandler(&otherLibHandler);
    XSetErrorHandler(h);
    return h;
}

// A window id that no client ever created.
constexpr Window BOGUS = 0x1fffff3;

class Trap : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(xvfb::display(), nullptr) << "no Xvfb";
        saved_ = XSetErrorHandler(&hostHandler);
        g_seen.clear();
    }
    void TearDown() override {
        for (Display* d : open_) {
            fwx::removeDisplay(d);
            XCloseDisplay(d);
        }
        XSetErrorHandler(saved_);
        EXPECT_EQ(fwx::depth(), 0);
    }
    Display* connect(bool registered) {
        Display* d = XOpenDisplay(xvfb::display());
        EXPECT_NE(d, nullptr);
        if (d && registered) fwx::addDisplay(d);
        if (d) open_.push_back(d);
        return d;
    }
    fwx::Handler saved_ = nullptr;
    std::vector<Display*> open_;
};

TEST_F(Trap, NestedTrapsInstallOnceAndRestoreAtTheOutermostClose) {
    {
        fwx::Guard outer;
        EXPECT_EQ(fwx::depth(), 1);
        EXPECT_EQ(current(), &fwx::onError);
        EXPECT_EQ(fwx::prevH(), &hostHandler);
        {
            fwx::Guard inner;
            EXPECT_EQ(fwx::depth(), 2);
            // A second installation would have saved onError itself (and so null).
            EXPECT_EQ(fwx::prevH(), &hostHandler);
        }
        EXPECT_EQ(fwx::depth(), 1);
        EXPECT_EQ(current(), &fwx::onError) << "inner close must not restore";
        EXPECT_EQ(fwx::prevH(), &hostHandler);
    }
    EXPECT_EQ(fwx::depth(), 0);
    EXPECT_EQ(current(), &hostHandler);
    EXPECT_EQ(fwx::prevH(), nullptr);
}

TEST_F(Trap, HandlerInstalledWhileTrapOpenSurvivesTheClose) {
    {
        fwx::Guard g;
        XSetErrorHandler(&otherLibHandler);
    }
    EXPECT_EQ(current(), &otherLibHandler);
}

TEST_F(Trap, NoPreviousHandlerRestoresXlibDefault) {
    XSetErrorHandler(nullptr);
    const fwx::Handler xlibDefault = current();
    {
        fwx::Guard g;
        EXPECT_EQ(fwx::prevH(), xlibDefault);   // Xlib reports its own default, not null
    }
    EXPECT_EQ(current(), xlibDefault);
}

// Errors on our own connection never reach the host, whether the code syncs
// inside the trap or leaves the error in flight for the trap's closing sync.
TEST_F(Trap, ErrorOnRegisteredConnectionIsIgnored) {
    Display* d = connect(true);
    ASSERT_NE(d, nullptr);
    for (bool syncInside : {true, false}) {
        SCOPED_TRACE(syncInside ? "sync inside" : "left for the closing sync");
        {
            fwx::Guard g;
            XDestroyWindow(d, BOGUS);
            if (syncInside) XSync(d, False);
        }
        EXPECT_TRUE(g_seen.empty());
    }
    // The connection is still usable afterwards, and nothing is left in flight.
    XSync(d, False);
    EXPECT_TRUE(g_seen.empty());
}

TEST_F(Trap, ErrorOnForeignConnectionReachesThePreviousHandler) {
    Display* ours = connect(true);
    Display* host = connect(false);
    ASSERT_NE(host, nullptr);
    {
        fwx::Guard g;
        XDestroyWindow(ours, BOGUS);
        XDestroyWindow(host, BOGUS);
        XSync(host, False);
    }
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].dpy, host);
    EXPECT_EQ(g_seen[0].code, BadWindow);
}

TEST_F(Trap, UnregisteringOneConnectionKeepsTheOther) {
    Display* a = connect(true);
    Display* b = connect(true);
    ASSERT_NE(b, nullptr);
    fwx::removeDisplay(a);
    {
        std::lock_guard<std::mutex> lk(fwx::reg().mtx);
        EXPECT_EQ(fwx::reg().displays.count(a), 0u);
        EXPECT_EQ(fwx::reg().displays.count(b), 1u);
    }
    {
        fwx::Guard g;
        XDestroyWindow(a, BOGUS);
        XDestroyWindow(b, BOGUS);
        XSync(a, False);
        XSync(b, False);
    }
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].dpy, a);
}

}   // namespace
