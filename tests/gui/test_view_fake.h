// A view wired to fake plug-in callbacks: sixteen stored parameter values, and a record
// of every write and gesture the view makes.
#pragma once

#include "model/param_ids.h"
#include <string>
#include <utility>
#include <vector>

#include "gui/view.h"

struct FakePlugin {
    double p[k70::N_PARAMS] = {0, 5, 5, 5, 5, 0, 0, 0, 0, 0, 0, 1, 100, 0, 0, 0};
    std::vector<std::pair<int, double>> writes;
    std::vector<std::pair<int, bool>> gestures;
    int resets = 0;
    std::vector<std::string> log;   // calls in order: "+1" begin, "s1" write, "-1" end, "reset"

    // Installs getParam, setParam, gesture and resetPeak (status and curves stay empty).
    void attach(ygui::Gui& g) {
        g.getParam = [this](int i) { return p[i]; };
        g.setParam = [this](int i, double v) {
            p[i] = v;
            writes.emplace_back(i, v);
            log.push_back("s" + std::to_string(i));
        };
        g.gesture = [this](int i, bool b) {
            gestures.emplace_back(i, b);
            log.push_back((b ? "+" : "-") + std::to_string(i));
        };
        g.resetPeak = [this] {
            ++resets;
            log.push_back("reset");
        };
    }
};
