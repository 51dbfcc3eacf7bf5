# Runs our compiler (built beside it) on the PDFs it writes, and itself to read results.
add_dependencies(${NV_BENCH_TARGET} nvpluvexcompiler)
target_compile_definitions(${NV_BENCH_TARGET} PRIVATE
    NV_PLUVEX_COMPILER="$<TARGET_FILE:nvpluvexcompiler>")
