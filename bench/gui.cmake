# Cost of one editor frame (drawn into an image surface) and of one recomputation of
# both response curves.
add_executable(bench_gui ${CMAKE_CURRENT_LIST_DIR}/bench_gui.cpp)
target_link_libraries(bench_gui PRIVATE k70gui benchmark::benchmark)
target_compile_options(bench_gui PRIVATE -O3)
