// Component values of the preamp board and one control setting, and the mapping from
// the sixteen plug-in parameter values to a setting.
#pragma once

namespace k70 {

// Log pot law: at rotation x (0..1) the part of the track below the wiper holds
// (B^x - 1)/(B - 1) of the resistance. The base B = ((1 - m)/m)^2 makes half rotation
// hold the fraction m.
constexpr double taperBase(double m) { return ((1.0 - m) / m) * ((1.0 - m) / m); }
constexpr double TAPER_BASE_LOG15 = taperBase(0.15);   // "Log 15 %": 32.111...
constexpr double TAPER_BASE_LOG10 = taperBase(0.10);   // "Log 10 %": 81

// Gain of the LOW input jack, about -12.23 dB. The figure stands as it is: no divider of
// standard resistor values gives it exactly.
constexpr double JACK_LOW_GAIN = 0.2445320496623083;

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
    double jack = 1.0;                          // 1.0 HIGH, JACK_LOW_GAIN LOW
    bool powerAmp = false;
    bool speaker = false;
};

// The one component set in use.
YParts stockParts();

// The control setting for the sixteen parameter values p[0..15] (plain units, by id).
YSetting settingFromParams(const double* p);

}   // namespace k70
