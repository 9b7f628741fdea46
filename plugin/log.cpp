/*
 * Formats messages for the host's log in a fixed stack buffer, and supplies the text of a caught
 * exception for them.
 */
#include "plugin/log.h"

#include <cstdarg>
#include <cstdio>
#include <exception>

void hostLog(const Plugin& p, clap_log_severity severity, const char* fmt, ...) {
    if (!p.host || !p.host->get_extension) return;
    const auto* log = static_cast<const clap_host_log_t*>(p.host->get_extension(p.host, CLAP_EXT_LOG));
    if (!log || !log->log) return;
    char msg[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, args);
    va_end(args);
    log->log(p.host, severity, msg);
}

const char* exceptionText() {
    try {
        // Raises the current exception again so the handlers below can sort it by type; with none
        // being handled, this ends in std::terminate.
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {   // not a std::exception: it carries no text of its own
        return "unknown exception";
    }
}
