# bench_host: what one process call costs through the project's CLAP host library
# compared with the bare ABI call, on Debian's ZamEQ2 (mono, 256 frames).
add_executable(bench_host ${CMAKE_CURRENT_LIST_DIR}/bench_host.cpp)
target_link_libraries(bench_host PRIVATE clhost benchmark::benchmark)
