// What the plug-in tells its host about its own changes, each through the host extension
// that carries it, and only when the host offers that extension. Main thread only.
//
// Who started a change decides what the host hears. A change the host made (a state
// load, a parameter event) needs no report: the host knows. A change the plug-in makes
// on its own (a preset load, the editor) does:
//   - a preset load changes every value behind the host's back: rescan the values;
//   - an editor change goes out as parameter events at the next flush, which some hosts
//     serve only while they process; the state is marked dirty at once as well, so the
//     project shows the change even with the transport stopped.
#pragma once

#include "plugin/plugin.h"

// "clap.params" request_flush: the editor has queued events for the host.
void requestFlush(const Plugin& p);
// "clap.params" rescan(CLAP_PARAM_RESCAN_VALUES): the plug-in changed values itself.
void rescanValues(const Plugin& p);
// "clap.state" mark_dirty: the plug-in's saved state changed at the user's hand.
void markStateDirty(const Plugin& p);
