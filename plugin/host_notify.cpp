/*
 * Looks up the host's extension afresh for each notification and calls one function in it; when
 * the host, the extension or that function is absent, the notification is silently dropped.
 */
#include "plugin/host_notify.h"

namespace {

// Ext must be the struct that id names, because the cast is unchecked.
template <class Ext>
const Ext* hostExtension(const Plugin& p, const char* id) {
    if (!p.host || !p.host->get_extension) return nullptr;
    return static_cast<const Ext*>(p.host->get_extension(p.host, id));
}

}   // namespace

void requestFlush(const Plugin& p) {
    auto hp = hostExtension<clap_host_params_t>(p, CLAP_EXT_PARAMS);
    if (hp && hp->request_flush) hp->request_flush(p.host);
}

void rescanValues(const Plugin& p) {
    auto hp = hostExtension<clap_host_params_t>(p, CLAP_EXT_PARAMS);
    if (hp && hp->rescan) hp->rescan(p.host, CLAP_PARAM_RESCAN_VALUES);
}

void markStateDirty(const Plugin& p) {
    auto hs = hostExtension<clap_host_state_t>(p, CLAP_EXT_STATE);
    if (hs && hs->mark_dirty) hs->mark_dirty(p.host);
}
