// The plug-in's X connections and the scoped X error trap.
//
// Xlib has one error handler per process, shared with the host and every other
// plug-in. Each editor owns its own Display connection; the registry records those
// connections so that the trap's handler can tell our errors (ignored: the failing
// request simply has no effect) from everyone else's (passed on to the handler that
// was installed before the trap opened). Traps nest per thread; only the outermost
// one installs and restores the handler.
#pragma once

#include <X11/Xlib.h>

#include <mutex>
#include <set>

namespace fwx {

// Process-wide registry of the plug-in's open display connections.
struct Reg {
    std::mutex mtx;                // guards displays
    std::set<Display*> displays;   // connections opened by our editors, still open
};

// The one registry; created on first use (thread-safe), released at unload.
Reg& reg();

// Per-thread trap state: number of open traps, and the handler that was installed
// when the outermost one opened (null if none, or if it was onError itself).
using Handler = int (*)(Display*, XErrorEvent*);
int& depth();
Handler& prevH();

// The Xlib error handler installed while a trap is open. Returns 0.
int onError(Display* dpy, XErrorEvent* ev);

// Registry membership; the caller registers right after XOpenDisplay and
// unregisters right before XCloseDisplay.
void addDisplay(Display* dpy);
void removeDisplay(Display* dpy);

// Scoped trap: opens on construction, closes on destruction. Closing the outermost
// trap first synchronises every registered display, so errors still in flight on
// our connections arrive while onError is installed.
struct Guard {
    Guard();
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

}   // namespace fwx
