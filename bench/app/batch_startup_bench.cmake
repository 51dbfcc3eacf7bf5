# The benchmark starts the built batch runner.
target_compile_definitions(${NV_BENCH_TARGET} PRIVATE
    NV_BATCH_EXE="$<TARGET_FILE:nvautomationbatch>")
add_dependencies(${NV_BENCH_TARGET} nvautomationbatch)
