# The benchmark starts the built batch runner (and its imaging module).
target_compile_definitions(${NV_BENCH_TARGET} PRIVATE
    NV_BATCH_EXE="$<TARGET_FILE:nvautomationbatch>")
add_dependencies(${NV_BENCH_TARGET} nvautomationbatch)
add_dependencies(${NV_BENCH_TARGET} nv_imaging_sdk_module)
