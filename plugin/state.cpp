// Saved state: the CLAP state extension on the state text of plugin/state_text.h. A load
// either reads a whole, well-formed state or changes nothing.
#include "plugin/state.h"

#include <string>

#include "plugin/extensions.h"
#include "plugin/log.h"
#include "plugin/params.h"
#include "plugin/state_text.h"

namespace {

bool st_save(const clap_plugin_t* plugin, const clap_ostream_t* stream) {
    Plugin& p = *self(plugin);
    StateValues v;
    for (int k = 0; k < k70::N_PARAMS; ++k) v.param[k] = p.param[k].load();
    v.refPeak = p.refPeak.load();
    char buf[STATE_TEXT_CAPACITY];
    const size_t len = writeStateText(v, buf);
    size_t done = 0;
    while (done < len) {
        const int64_t w = stream->write(stream, buf + done, uint64_t(len - done));
        if (w <= 0) return false;
        done += size_t(w);
    }
    return true;
}

}   // namespace

bool loadState(Plugin& p, const clap_istream_t* stream, bool* changed) {
    if (changed) *changed = false;
    std::string text;
    char chunk[256];
    for (;;) {
        const int64_t r = stream->read(stream, chunk, sizeof(chunk));
        if (r == 0) break;
        // A read error leaves the project's data incomplete: load none of it.
        if (r < 0 || r > int64_t(sizeof(chunk))) {
            hostLog(p, CLAP_LOG_ERROR, "state not loaded: the host's stream failed after %zu bytes",
                    text.size());
            return false;
        }
        text.append(chunk, size_t(r));
        if (text.size() > STATE_MAX_BYTES) {
            hostLog(p, CLAP_LOG_ERROR, "state not loaded: longer than %zu bytes", STATE_MAX_BYTES);
            return false;
        }
    }

    StateValues before;
    for (int k = 0; k < k70::N_PARAMS; ++k) before.param[k] = p.param[k].load();
    before.refPeak = p.refPeak.load();
    StateValues v = before;
    size_t badLine = 0;
    if (!readStateText(text.data(), text.size(), v, &badLine)) {
        if (badLine > 0)
            hostLog(p, CLAP_LOG_ERROR, "state not loaded: line %zu is not a key=number setting", badLine);
        else hostLog(p, CLAP_LOG_ERROR, "state not loaded: it holds no setting of this plug-in");
        return false;
    }

    bool differs = v.refPeak != before.refPeak;
    for (int k = 0; k < k70::N_PARAMS; ++k) {
        p.param[k].store(v.param[k]);
        differs |= v.param[k] != before.param[k];
    }
    p.refPeak.store(v.refPeak);
    p.dirty.store(true);
    if (changed) *changed = differs;
    return true;
}

namespace {

// The host loads its own project: it knows that the values change, so the plug-in
// reports nothing. (A values rescan here reaches a host that applies its saved parameter
// list only after the state as a difference from its cached values, and that host then
// marks a project modified that was only opened.)
bool st_load(const clap_plugin_t* plugin, const clap_istream_t* stream) {
    return loadState(*self(plugin), stream, nullptr);
}

}   // namespace

const clap_plugin_state_t EXT_STATE = {st_save, st_load};
