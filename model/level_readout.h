// The instrument level as every read-out shows it: whole millivolts peak, and the RMS
// level of a sine with that peak in dBu.
#pragma once

namespace k70 {

struct LevelReadout {
    double mv;    // the level rounded to whole millivolts, as shown
    double dbu;   // the level of exactly that many millivolts, in dBu
};

// The figures for a level of mvPeak millivolts. Both come from the same rounded value, so
// a shown text read back shows the same text again.
LevelReadout levelReadout(double mvPeak);

}   // namespace k70
