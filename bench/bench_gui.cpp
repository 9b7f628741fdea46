// Editor costs: one full frame at the default and at double width (photo cache warm,
// curves up to date, as in a frame redrawn for a knob move), and one recomputation of
// the current and service response curves (two netlists, 242 AC analyses).
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <vector>

#include "gui/curves.h"
#include "gui/view.h"
#include "model/settings.h"

namespace {

void BM_Frame(benchmark::State& st) {
    const int w = static_cast<int>(st.range(0));
    const int h = w * 902 / 1800;
    double p[16] = {0, 5, 5, 5, 5, 0, 0, 0, 0, 0, 0, 1, 100, 1, 0, 0};
    ygui::Gui g;
    g.width = w;
    g.height = h;
    g.getParam = [&](int i) { return p[i]; };
    g.setParam = [&](int i, double v) { p[i] = v; };
    g.status = [] { return std::string("CPU 2 % of one core \xc2\xb7 48000 Hz \xc2\xb7 stereo"); };
    g.meterActive = true;
    g.meterPeak = 12.0;
    g.hoverKnob = 1;
    g.curves = [&](std::vector<double>& c, std::vector<double>& s) {
        ygui::fillCurves(k70::settingFromParams(p), 48000, c, s);
    };
    g.photo = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1800, 227);
    cairo_t* pc = cairo_create(g.photo);
    cairo_set_source_rgb(pc, 0.3, 0.3, 0.3);
    cairo_paint(pc);
    cairo_destroy(pc);
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    for (auto _ : st) {
        // As the pump does it: the frame goes through a group, then one paint.
        cairo_t* cr = cairo_create(img);
        cairo_push_group(cr);
        g.drawTo(cr);
        cairo_pop_group_to_source(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(img);
    }
    cairo_surface_destroy(img);
}
BENCHMARK(BM_Frame)->Arg(1200)->Arg(2400)->Unit(benchmark::kMillisecond);

// Both curves from scratch: the speaker switch alternates, so the kept service curve
// never matches and every iteration runs two netlists and 242 analyses.
void BM_CurvesCold(benchmark::State& st) {
    double p[16] = {0, 7, 3, 6, 4, 2, -1, 0, 3, -4, 0, 1, 100, 1, 0, 0};
    k70::YSetting s = k70::settingFromParams(p);
    std::vector<double> cur, svc;
    for (auto _ : st) {
        s.speaker = !s.speaker;
        ygui::fillCurves(s, 48000, cur, svc);
        benchmark::DoNotOptimize(cur.data());
        benchmark::DoNotOptimize(svc.data());
    }
}
BENCHMARK(BM_CurvesCold)->Unit(benchmark::kMillisecond);

// A tone control turning: the service curve is reused, the current one recomputed.
void BM_CurvesToneMove(benchmark::State& st) {
    double p[16] = {0, 7, 3, 6, 4, 2, -1, 0, 3, -4, 0, 1, 100, 1, 0, 0};
    std::vector<double> cur, svc;
    for (auto _ : st) {
        p[2] = p[2] >= 10 ? 0 : p[2] + 0.1;
        ygui::fillCurves(k70::settingFromParams(p), 48000, cur, svc);
        benchmark::DoNotOptimize(cur.data());
        benchmark::DoNotOptimize(svc.data());
    }
}
BENCHMARK(BM_CurvesToneMove)->Unit(benchmark::kMillisecond);

}   // namespace

BENCHMARK_MAIN();
