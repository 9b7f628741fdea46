# bench_editor_audio: the audio thread's cost per block with the editor open and a knob
# drag in progress (real X input on a private Xvfb) against the plug-in alone. A plain
# program that prints its figures; run it by hand: bench_editor_audio [seconds per phase].
add_executable(bench_editor_audio ${CMAKE_CURRENT_LIST_DIR}/bench_editor_audio.cpp)
target_link_libraries(bench_editor_audio PRIVATE clhost PkgConfig::X11 Threads::Threads)
target_compile_definitions(bench_editor_audio PRIVATE K70_CLAP_PATH="$<TARGET_FILE:k70_clap>")
add_dependencies(bench_editor_audio k70_clap)
