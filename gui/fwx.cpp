#include "gui/fwx.h"

#include <vector>

namespace fwx {

Reg& reg() {
    static Reg r;
    return r;
}

int& depth() {
    thread_local int d = 0;
    return d;
}

Handler& prevH() {
    thread_local Handler h = nullptr;
    return h;
}

int onError(Display* dpy, XErrorEvent* ev) {
    {
        std::lock_guard<std::mutex> lk(reg().mtx);
        if (reg().displays.count(dpy)) return 0;   // ours: ignore
    }
    Handler h = prevH();
    if (h && h != &onError) return h(dpy, ev);
    return 0;
}

void addDisplay(Display* dpy) {
    if (!dpy) return;
    std::lock_guard<std::mutex> lk(reg().mtx);
    reg().displays.insert(dpy);
}

void removeDisplay(Display* dpy) {
    std::lock_guard<std::mutex> lk(reg().mtx);
    reg().displays.erase(dpy);
}

Guard::Guard() {
    if (depth()++ != 0) return;
    Handler h = XSetErrorHandler(&onError);
    prevH() = (h == &onError) ? nullptr : h;
}

Guard::~Guard() {
    if (--depth() != 0) return;
    std::vector<Display*> copy;
    {
        std::lock_guard<std::mutex> lk(reg().mtx);
        copy.assign(reg().displays.begin(), reg().displays.end());   // ascending pointer order
    }
    // No lock here: errors flushed out now reach onError, which takes the lock itself.
    for (Display* d : copy) XSync(d, False);
    Handler c = XSetErrorHandler(prevH());
    if (c != &onError) XSetErrorHandler(c);   // someone replaced ours meanwhile: keep theirs
    prevH() = nullptr;
}

}   // namespace fwx
