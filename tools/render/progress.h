// The progress line of k70-render on a terminal: how far (percent), how fast (audio
// seconds per wall-clock second, "64x real time") and how long still, for every render
// that has run longer than a second. Worker threads report the audio they have done;
// the summary lines of finished files go through here too, so that they never mix with
// the progress line.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace k70r {

// "  42%   64.0x real time   0:05 left" for done_s of total_s audio seconds after wall_s
// seconds (total_s 0: unknown, no percentage and no time left).
std::string progress_text(double done_s, double total_s, double wall_s);

class Progress {
public:
    // shown: draw the line at all (a terminal, not --quiet); total_s: the audio seconds
    // of all inputs (0 when unknown).
    Progress(bool shown, double total_s);
    // Adds audio seconds done; redraws at most ten times a second, from one second on.
    void advance(double seconds);
    // A line for stdout (a finished file): the progress line is cleared first.
    void say(const std::string& line);
    // A line for stderr (a failed file), the same way.
    void complain(const std::string& line);
    // Clears the progress line for good.
    void finish();

private:
    void clear();   // mu held
    using Clock = std::chrono::steady_clock;
    std::mutex mu;
    const bool shown;
    const double total;
    double done = 0.0;
    bool drawn = false;
    Clock::time_point start, last;
};

}   // namespace k70r
