# The compiler benchmarks run our compiler and the stand-in of the tests (built with the
# tests), and draw their PDFs with cairo; the baselines read zips with libzip and parse with
# pugixml.
pkg_check_modules(NV_BENCH_COMPILER_CAIRO REQUIRED IMPORTED_TARGET cairo)
target_link_libraries(${NV_BENCH_TARGET} PRIVATE PkgConfig::NV_BENCH_COMPILER_CAIRO)
add_dependencies(${NV_BENCH_TARGET} nvpluvexcompiler)
target_compile_definitions(${NV_BENCH_TARGET} PRIVATE
    NV_PLUVEX_COMPILER="$<TARGET_FILE:nvpluvexcompiler>")
if(TARGET nv_fake_doc_compiler)
    add_dependencies(${NV_BENCH_TARGET} nv_fake_doc_compiler)
    target_compile_definitions(${NV_BENCH_TARGET} PRIVATE
        NV_FAKE_DOC_COMPILER="$<TARGET_FILE:nv_fake_doc_compiler>")
else()
    target_compile_definitions(${NV_BENCH_TARGET} PRIVATE NV_FAKE_DOC_COMPILER="")
endif()
# Linked as the batch runner is: the Debian libraries it links in (pugixml among them) are
# linked in here too, for the reader and its baseline alike, and the imaging layer is loaded
# on first use.
if(NOT NV_SANITIZE AND NOT NV_TSAN)
    set_target_properties(${NV_BENCH_TARGET} PROPERTIES NV_STATIC_SYSTEM_LIBRARIES ON)
endif()
set_target_properties(${NV_BENCH_TARGET} PROPERTIES NV_IMAGING_SDK_ON_DEMAND ON)
nv_imaging_module_beside(${NV_BENCH_TARGET})
