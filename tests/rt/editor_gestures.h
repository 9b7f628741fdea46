// What a player does in the editor while the audio runs, for the audio-thread tests:
// drag the VOLUME knob (photo (326, 122.3)) up in six steps, release it, then click the
// input-reference line under the INPUT knob (which restarts the measurement on the
// audio thread). `play(ms)` keeps the audio and the editor's ticks going meanwhile.
#pragma once

#include <functional>

#include "../editor/editor_fixture.h"

namespace rt {

inline void dragVolumeAndResetReference(ed::Editor& e, const std::function<void(int)>& play) {
    play(200);
    e.xdo(ed::Editor::at(ed::px(326), ed::px(122.3)) + " mousedown 1");
    for (int k = 1; k <= 6; ++k) {
        e.xdo(ed::Editor::at(ed::px(326), ed::px(122.3) - 10 * k));
        play(40);
    }
    e.xdo("mouseup 1");
    play(100);
    e.xdo(ed::Editor::at(960, ed::ly(145)) + " click 1");
    play(200);
}

}   // namespace rt
