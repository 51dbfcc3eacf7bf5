# Runs our compiler (built beside it) on the font page it writes.
add_dependencies(${NV_BENCH_TARGET} nvpluvexcompiler)
target_compile_definitions(${NV_BENCH_TARGET} PRIVATE
    NV_PLUVEX_COMPILER="$<TARGET_FILE:nvpluvexcompiler>")
# The programs of the padded pages are compressed as the files carry them.
find_package(ZLIB REQUIRED)
target_link_libraries(${NV_BENCH_TARGET} PRIVATE ZLIB::ZLIB)
