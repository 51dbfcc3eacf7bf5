# Runs our compiler (built beside it) on the empty pages it writes.
add_dependencies(${NV_BENCH_TARGET} nvpluvexcompiler)
target_compile_definitions(${NV_BENCH_TARGET} PRIVATE
    NV_PLUVEX_COMPILER="$<TARGET_FILE:nvpluvexcompiler>")
# The root of the empty pages is packed in a compressed object stream.
find_package(ZLIB REQUIRED)
target_link_libraries(${NV_BENCH_TARGET} PRIVATE ZLIB::ZLIB)
