// The editor window host: the CLAP gui and timer-support extensions.
// It lives with the plug-in, not in gui/: it needs the Plugin record, which the view
// (gui/) must never see.
//
// Each instance owns one X connection, opened by the first create and kept until the
// instance is destroyed. The host's timer (33 ms) publishes the audio path's figures
// to the view and pumps X events; the plug-in runs no thread of its own. Every X call
// runs inside an fwx::Guard so that an error on our connection (a parent window the
// host already destroyed, say) never ends the host process.
#include <X11/Xlib.h>
#include <cairo-xlib.h>
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "gui/fwx.h"
#include "gui/panel_geom.h"
#include "gui/photo.h"
#include "gui/view.h"
#include "plugin/extensions.h"
#include "plugin/log.h"
#include "plugin/host_notify.h"
#include "plugin/params.h"
#include "gui/curves.h"

namespace {

using ygui::ASPECT_H;   // the window's width : height, 1800 : 902
using ygui::ASPECT_W;

// What the ports are, as the status line says it.
const char* portsText(int32_t in, int32_t out) {
    if (in == 1 && out == 1) return "mono";
    if (in == 1) return "mono in, stereo out";
    if (out == 1) return "stereo in, mono out";
    return "stereo";
}

const clap_host_timer_support_t* hostTimer(const Plugin& p) {
    if (!p.host || !p.host->get_extension) return nullptr;
    auto t =
        static_cast<const clap_host_timer_support_t*>(p.host->get_extension(p.host, CLAP_EXT_TIMER_SUPPORT));
    return t && t->register_timer && t->unregister_timer ? t : nullptr;
}

// Destroys the view's surfaces and child window; the view and its photo stay
// (guiMutex held).
void dropWindow(Plugin& p, ygui::Gui& g) {
    if (g.surface) {
        cairo_surface_destroy(g.surface);
        g.surface = nullptr;
    }
    if (g.photoCache) {
        cairo_surface_destroy(g.photoCache);
        g.photoCache = nullptr;
    }
    if (g.win && p.display) XDestroyWindow(p.display, Window(g.win));
    g.win = 0;
}

// Destroys the view's window resources and the view itself (guiMutex held).
void destroyView(Plugin& p) {
    if (!p.gui) return;
    dropWindow(p, *p.gui);
    delete p.gui;
    p.gui = nullptr;
}

// Runs f(p, view) inside the X error trap with guiMutex held; false without a view.
template <class F>
bool withView(const clap_plugin_t* plugin, F f) {
    Plugin& p = *self(plugin);
    fwx::Guard trap;
    std::lock_guard<std::recursive_mutex> lock(p.guiMutex);
    return p.gui && f(p, *p.gui);
}

bool g_supported(const clap_plugin_t*, const char* api, bool floating) {
    return api && !std::strcmp(api, CLAP_WINDOW_API_X11) && !floating;
}

bool g_preferred(const clap_plugin_t*, const char** api, bool* floating) {
    if (api) *api = CLAP_WINDOW_API_X11;
    if (floating) *floating = false;
    return true;
}

bool g_create(const clap_plugin_t* plugin, const char* api, bool floating) {
    if (!g_supported(plugin, api, floating)) return false;
    Plugin& p = *self(plugin);
    fwx::Guard trap;
    {
        std::lock_guard<std::recursive_mutex> lock(p.guiMutex);
        if (!p.display) {
            fwx::Guard inner;
            Display* d = XOpenDisplay(nullptr);
            if (!d) {
                p.display = nullptr;
                hostLog(p, CLAP_LOG_WARNING, "editor: cannot open the X display \"%s\"",
                        XDisplayName(nullptr));
                return false;
            }
            fwx::addDisplay(d);
            p.display = d;
        }
        if (!p.gui) {
            auto* g = new ygui::Gui();
            Plugin* pp = &p;
            g->getParam = [pp](int id) { return id >= 0 && id < k70::N_PARAMS ? pp->param[id].load() : 0.0; };
            g->setParam = [pp](int id, double v) { editorSetParam(*pp, id, v); };
            g->resetPeak = [pp]() {
                pp->refPeak.store(0.0);
                pp->refReset.store(true);
                markStateDirty(*pp);   // the saved reference starts again
            };
            g->gesture = [pp](int id, bool begin) { editorGesture(*pp, id, begin); };
            g->status = [pp]() { return pp->statusLine; };
            g->curves = [pp](std::vector<double>& cur, std::vector<double>& svc) {
                try {
                    ygui::fillCurves(pp->target(), pp->sampleRate, cur, svc);
                } catch (...) {
                    // The view leaves the plot empty until the setting changes again.
                    hostLog(*pp, CLAP_LOG_ERROR, "editor: the response plot failed: %s", exceptionText());
                    throw;
                }
            };
            p.gui = g;
        }
        p.height = ASPECT_H * p.width / ASPECT_W;
    }
    if (const auto* t = hostTimer(p)) {
        if (p.timerId == CLAP_INVALID_ID) t->register_timer(p.host, 33, &p.timerId);
    }
    return true;
}

bool g_set_scale(const clap_plugin_t*, double) { return false; }

bool g_get_size(const clap_plugin_t* plugin, uint32_t* w, uint32_t* h) {
    const Plugin& p = *self(plugin);
    if (w) *w = uint32_t(std::lround(p.width));
    if (h) *h = uint32_t(std::lround(p.height));
    return true;
}

bool g_can_resize(const clap_plugin_t*) { return true; }

bool g_resize_hints(const clap_plugin_t*, clap_gui_resize_hints_t* hints) {
    if (!hints) return false;
    hints->can_resize_horizontally = true;
    hints->can_resize_vertically = true;
    hints->preserve_aspect_ratio = true;
    hints->aspect_ratio_width = uint32_t(ASPECT_W);
    hints->aspect_ratio_height = uint32_t(ASPECT_H);
    return true;
}

bool g_adjust_size(const clap_plugin_t*, uint32_t* w, uint32_t* h) {
    if (!w || !h) return false;
    uint32_t width = *w < 600 ? 600 : (*w > 2600 ? 2600 : *w);
    *w = width;
    *h = uint32_t(std::lround(width * ASPECT_H / ASPECT_W));
    return true;
}

bool g_set_size(const clap_plugin_t* plugin, uint32_t w, uint32_t h) {
    Plugin& p = *self(plugin);
    fwx::Guard trap;
    std::lock_guard<std::recursive_mutex> lock(p.guiMutex);
    p.width = w;
    p.height = h;
    ygui::Gui* g = p.gui;
    if (g && g->win) {
        g->width = int32_t(w);
        g->height = int32_t(h);
        if (g->surface && p.display) {
            XResizeWindow(p.display, Window(g->win), w ? w : 1, h ? h : 1);
            cairo_xlib_surface_set_size(g->surface, int(w), int(h));
            g->redraw();
        }
    }
    return true;
}

bool g_set_parent(const clap_plugin_t* plugin, const clap_window_t* window) {
    return withView(plugin, [window](Plugin& p, ygui::Gui& g) {
        if (g.win) dropWindow(p, g);   // parented again: a new child window
        Display* d = p.display;
        if (!d) return false;
        const int W = int(std::lround(p.width)), H = int(std::lround(p.height));
        g.width = W;
        g.height = H;
        g.dpy = d;
        const Window parent = window ? Window(window->x11) : 0;
        g.parent = parent;
        const Window par = parent ? parent : RootWindow(d, DefaultScreen(d));
        XSetWindowAttributes attrs{};
        attrs.background_pixmap = None;
        attrs.event_mask = ButtonPressMask | ButtonReleaseMask | LeaveWindowMask | PointerMotionMask |
                           ExposureMask | StructureNotifyMask;
        const Window win =
            XCreateWindow(d, par, 0, 0, unsigned(W > 0 ? W : 1), unsigned(H > 0 ? H : 1), 0, CopyFromParent,
                          InputOutput, CopyFromParent, CWBackPixmap | CWEventMask, &attrs);
        g.win = win;
        g.surface = cairo_xlib_surface_create(d, win, DefaultVisual(d, DefaultScreen(d)), W, H);
        if (!g.photo) g.photo = ygui::decodePanelPhoto();
        // Several hosts never call show(): the editor must appear once it is parented.
        XMapWindow(d, win);
        XSync(d, False);
        return true;
    });
}

bool g_set_transient(const clap_plugin_t*, const clap_window_t*) { return false; }
void g_suggest_title(const clap_plugin_t*, const char*) {}

bool g_show(const clap_plugin_t* plugin) {
    return withView(plugin, [](Plugin& p, ygui::Gui& g) {
        if (g.win && g.surface && p.display) {
            XMapWindow(p.display, Window(g.win));
            XFlush(p.display);
        }
        g.redraw();
        return true;
    });
}

bool g_hide(const clap_plugin_t* plugin) {
    return withView(plugin, [](Plugin& p, ygui::Gui& g) {
        if (g.win && p.display) {
            XUnmapWindow(p.display, Window(g.win));
            XFlush(p.display);
        }
        return true;
    });
}

void g_destroy(const clap_plugin_t* plugin) {
    Plugin& p = *self(plugin);
    fwx::Guard trap;
    editorEndOpenGesture(p);
    unregisterTimer(p);
    std::lock_guard<std::recursive_mutex> lock(p.guiMutex);
    if (p.gui) {
        destroyView(p);
        if (p.display) XSync(p.display, False);
    }
}

void on_timer(const clap_plugin_t* plugin, clap_id) {
    Plugin& p = *self(plugin);
    fwx::Guard trap;
    std::unique_lock<std::recursive_mutex> lock(p.guiMutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    ygui::Gui* g = p.gui;
    if (!g) return;
    try {
        const double ref = p.refPeak.load();
        g->refPeakDb = ref > 0 ? 20.0 * std::log10(ref) : -999.0;
        const bool idle = p.idle.load();
        const std::string line = statusText(p);
        const size_t sep = line.find(" \xC2\xB7 ");
        const std::string tail = sep == std::string::npos ? std::string() : line.substr(sep);
        ++p.statusTicks;
        if (p.statusTicks > 14 || tail != p.statusTail || p.statusLine.empty()) {
            p.statusTicks = 0;
            p.statusTail = tail;
            p.statusLine = line;
        }
        g->meterActive = p.param[k70::P_POWER_AMP].load() > 0.5 && !idle;
        g->meterPeak = std::max(0.85 * g->meterPeak, p.ampPeak.load());
        g->pump();
        p.timerFailing = false;
    } catch (...) {
        // The tick is dropped and the next one tries again; a run of failing ticks is
        // reported once, not thirty times a second.
        if (!p.timerFailing) hostLog(p, CLAP_LOG_ERROR, "editor: a timer tick failed: %s", exceptionText());
        p.timerFailing = true;
    }
}

}   // namespace

std::string statusText(const Plugin& p) {
    char text[160];
    std::snprintf(text, sizeof(text), "CPU %.0f %% of one core \xC2\xB7 %.0f Hz \xC2\xB7 %s%s",
                  p.cpuLoad.load() * 100.0, p.sampleRate,
                  portsText(p.inChannels.load(), p.outChannels.load()),
                  p.idle.load() ? " \xC2\xB7 idle (silent input)" : "");
    return text;
}

void unregisterTimer(Plugin& p) {
    if (p.timerId == CLAP_INVALID_ID) return;
    if (const auto* t = hostTimer(p)) t->unregister_timer(p.host, p.timerId);
    p.timerId = CLAP_INVALID_ID;
}

void closeEditorAndDisplay(Plugin& p) {
    fwx::Guard trap;
    std::lock_guard<std::recursive_mutex> lock(p.guiMutex);
    destroyView(p);
    if (p.display) {
        fwx::Guard inner;
        XSync(p.display, False);
        fwx::removeDisplay(p.display);
        XCloseDisplay(p.display);
        p.display = nullptr;
    }
}

const clap_plugin_gui_t EXT_GUI = {
    g_supported,  g_preferred,     g_create,        g_destroy,     g_set_scale,
    g_get_size,   g_can_resize,    g_resize_hints,  g_adjust_size, g_set_size,
    g_set_parent, g_set_transient, g_suggest_title, g_show,        g_hide,
};

const clap_plugin_timer_support_t EXT_TIMER = {on_timer};
