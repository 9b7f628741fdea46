// Reports through the host's log ("clap.log"), when the host offers one.
//
// Main thread only: the plug-in reports the failures of calls the host makes on its
// main thread (activation, the editor and its timer). The audio thread never logs: a
// failing block answers with silence, which the host hears, and nothing else.
#pragma once

#include "plugin/plugin.h"

// Formats the message (printf style, cut at 511 bytes) and hands it to the host's log;
// does nothing when the host has no log.
void hostLog(const Plugin& p, clap_log_severity severity, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// The message of the exception being handled ("unknown exception" for one that is not a
// std::exception); call it inside a catch block, where the text stays valid.
const char* exceptionText();
