# The baseline: spdlog's asynchronous logger writing the same lines.
find_package(spdlog REQUIRED)
target_link_libraries(${NV_BENCH_TARGET} PRIVATE spdlog::spdlog)
