# The benchmark starts the built batch runner on an installation the set-up program makes.
target_compile_definitions(${NV_BENCH_TARGET} PRIVATE
    NV_BATCH_EXE="$<TARGET_FILE:nvautomationbatch>"
    NV_SETUP_EXE="$<TARGET_FILE:nvbatch-setup>"
    NV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(${NV_BENCH_TARGET} nvautomationbatch nvbatch-setup)
