# Cost of one channel of the amplifier model, at rest and while a control glides.
add_executable(bench_model ${CMAKE_CURRENT_LIST_DIR}/bench_model.cpp)
target_link_libraries(bench_model PRIVATE k70model benchmark::benchmark)
target_compile_options(bench_model PRIVATE -O3)
