# extraction_zcompiler_fuzz.cpp runs the compiler's page reader (with its lost pages), result
# writer and barcode reader: their sources, the imaging SDK layer and zxing-cpp go into the
# program that runs it (the libFuzzer target, or the extraction area's replay program).
if(NV_FUZZ)
    set(nv_zcompiler_program fuzz_extraction_zcompiler)
else()
    set(nv_zcompiler_program fuzz_extraction_replay)
endif()
if(TARGET ${nv_zcompiler_program})
    pkg_check_modules(NV_ZXING_FUZZ REQUIRED IMPORTED_TARGET zxing)
    target_sources(${nv_zcompiler_program} PRIVATE
        ${PROJECT_SOURCE_DIR}/extraction/compiler/nvPluvexCompiler_pages.cpp
        ${PROJECT_SOURCE_DIR}/extraction/compiler/nvPluvexCompiler_lost.cpp
        ${PROJECT_SOURCE_DIR}/extraction/compiler/nvPluvexCompiler_output.cpp
        ${PROJECT_SOURCE_DIR}/extraction/compiler/nvPluvexCompiler_zip.cpp
        ${PROJECT_SOURCE_DIR}/extraction/compiler/nvPluvexCompiler_barcodes.cpp)
    target_link_libraries(${nv_zcompiler_program} PRIVATE nv_imaging_sdk PkgConfig::NV_ZXING_FUZZ)
endif()
# GCC's -fsanitize=undefined leaves a float converted to an integer it does not fit out (Clang's
# has it): the compiler's conversions to twips are checked for it in this program.
if(TARGET ${nv_zcompiler_program} AND NV_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${nv_zcompiler_program} PRIVATE -fsanitize=float-cast-overflow
                           -fno-sanitize-recover=float-cast-overflow)
endif()
