// Component values of the preamp board and one control setting, and the mapping from
// the sixteen plug-in parameter values to a setting.
#pragma once

namespace k70 {

struct EqBand {
    double cSeries;   // slider wiper to resonator node
    double cGyr;      // resonator node to gyrator base
};

struct YParts {
    double rIn, rSrc, cTreble, cBass, cMid, potTreble, potBass, potMid;
    double cIn2, rIn2, rBias2, cMiller2, beta, rE2, rC2, potVol, potEq;
    double rGyr, cGyrBE;
    EqBand band[5];
};

struct YSetting {
    double treble = 1.0;   // pot positions after the taper law, 0..1
    double bass = 1.0;
    double middle = 1.0;
    double volume = 1.0;                        // floored at 0.001
    double eq[5] = {0.5, 0.5, 0.5, 0.5, 0.5};   // 0 boost end, 0.5 flat, 1 cut end
    double level = 0.1;                         // volts at the board input per full-scale input unit
    double jack = 1.0;                          // 1.0 HIGH, 0.2445320496623083 LOW
    bool powerAmp = false;
    bool speaker = false;
};

// The one component set in use.
YParts stockParts();

// The control setting for the sixteen parameter values p[0..15] (plain units, by id).
YSetting settingFromParams(const double* p);

}   // namespace k70
