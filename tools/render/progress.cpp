/*
 * Adds up the audio seconds reported by the render threads and keeps one status line on stderr,
 * redrawn in place. One mutex guards the sum, the drawn flag and both output streams, so
 * finished-file and error lines first wipe the status line and then print whole. The next report
 * after such a line draws the status again.
 */
#include "progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace k70r {

std::string progress_text(double done_s, double total_s, double wall_s) {
    char buf[96];
    const double speed = wall_s > 0.0 ? done_s / wall_s : 0.0;
    if (total_s <= 0.0) {
        std::snprintf(buf, sizeof buf, "  %.0f s done   %.1fx real time", done_s, speed);
        return buf;
    }
    // For 30 of 120 s after 10 s: 25%, 3.0x, and 90 s of audio at that speed leave 0:30.
    const double frac = std::min(1.0, done_s / total_s);
    const double left = speed > 0.0 ? std::max(0.0, total_s - done_s) / speed : 0.0;
    const long secs = long(std::ceil(left));
    std::snprintf(buf, sizeof buf, "  %3d%%   %.1fx real time   %ld:%02ld left", int(frac * 100.0), speed,
                  secs / 60, secs % 60);
    return buf;
}

Progress::Progress(bool shown_, double total_s) : shown(shown_), total(total_s) {
    start = last = Clock::now();
}

void Progress::advance(double seconds) {
    std::lock_guard<std::mutex> lock(mu);
    done += seconds;
    if (!shown) return;
    const Clock::time_point now = Clock::now();
    const double wall = std::chrono::duration<double>(now - start).count();
    // The 100 ms limit holds only while a line is on screen, so after clear() the next call may
    // draw at once.
    if (wall < 1.0 || (drawn && now - last < std::chrono::milliseconds(100))) return;
    last = now;
    // Erasing to the end of the line removes what a longer earlier text would leave behind.
    std::fprintf(stderr, "\r%s\033[K", progress_text(done, total, wall).c_str());
    std::fflush(stderr);
    drawn = true;
}

void Progress::clear() {
    if (!drawn) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn = false;
}

void Progress::say(const std::string& line) {
    std::lock_guard<std::mutex> lock(mu);
    clear();
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

void Progress::complain(const std::string& line) {
    std::lock_guard<std::mutex> lock(mu);
    clear();
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void Progress::finish() {
    std::lock_guard<std::mutex> lock(mu);
    clear();
}

}   // namespace k70r
