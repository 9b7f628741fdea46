// One plug-in instance: everything the host's clap_plugin stands for.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "model/param_ids.h"
#include "plugin/editor_queue.h"
#include "model/settings.h"
#include "plugin/clap12.h"

struct _XDisplay;
namespace k70 {
struct YCore;
}
namespace ygui {
struct Gui;
}

struct Plugin {
    // One editor event waiting to be reported to the host.
    struct GuiEv {
        int32_t param;
        double value;   // kind 0 only
        int32_t kind;   // GUI_VALUE, GUI_BEGIN or GUI_END
    };
    // GuiEv kinds.
    static constexpr int32_t GUI_VALUE = 0, GUI_BEGIN = 1, GUI_END = 2;

    std::atomic<double> refPeak{0.0};
    std::atomic<bool> refReset{false};
    std::atomic<int32_t> inChannels{2};
    std::atomic<int32_t> outChannels{2};
    clap_plugin_t clap{};
    const clap_host_t* host = nullptr;
    double sampleRate = 48000.0;
    k70::YCore* core[2] = {nullptr, nullptr};
    std::atomic<double> param[k70::N_PARAMS];
    std::atomic<bool> dirty{true};
    std::atomic<double> cpuLoad{0.0};
    std::atomic<double> ampPeak{0.0};
    int32_t meterFrames = 0;
    std::vector<float> bufL;
    std::vector<float> bufR;
    std::vector<double> refSeq;   // the automatic input reference at each sample of a block
    double outGainTarget = 1.0;
    double outGain = -1.0;
    bool core1Synced = false;
    k70::YSetting setting{};
    int64_t silentFrames = 0;
    std::atomic<bool> idle{false};
    std::atomic<bool> resetRequest{false};
    // The host renders offline (clap.render): its calls may come at any pace, so a pause
    // between them is no gap in the audio.
    std::atomic<bool> offline{false};
    int64_t lastProcessEnd = 0;
    ygui::Gui* gui = nullptr;
    _XDisplay* display = nullptr;
    clap_id timerId = CLAP_INVALID_ID;
    std::mutex queueMutex;
    std::recursive_mutex guiMutex;
    EventRing<GuiEv, 4096> queue;   // editor events for the host, oldest first
    int32_t dragParam = -1;
    double width = 1200.0;
    double height = 0.0;
    std::string statusTail;
    int32_t statusTicks = 0;
    std::string statusLine;
    bool timerFailing = false;   // the editor's last timer tick failed (and was reported)
    // The latency in frames for latencyRate (it depends on the rate alone; designing the
    // halfbands it comes from takes milliseconds, so it is worked out once per rate).
    uint32_t latencyFrames = 0;
    double latencyRate = 0.0;

    // The model setting for the current parameter values.
    k70::YSetting target() const;
};

// The instance behind a clap_plugin handed out by create.
inline Plugin* self(const clap_plugin_t* p) { return static_cast<Plugin*>(p->plugin_data); }
