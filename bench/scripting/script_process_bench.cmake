# The engine's process (bench_script_run) holds only the engine and what it needs, with the
# C++ runtime linked in (ICU is opened on first use, as in the program).
find_library(NV_STEMMER_LIBRARY stemmer REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(NV_RUN_PCRE2 REQUIRED IMPORTED_TARGET libpcre2-16)
pkg_check_modules(NV_RUN_GUMBO REQUIRED IMPORTED_TARGET gumbo)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)
add_executable(bench_script_run EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/process/script_run.cpp)
target_include_directories(bench_script_run PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(bench_script_run nv_engine nv_foundation nv_platform)
target_link_libraries(bench_script_run PRIVATE
    -Wl,--start-group $<TARGET_FILE:nv_engine> $<TARGET_FILE:nv_foundation>
    $<TARGET_FILE:nv_platform> -Wl,--end-group
    PkgConfig::NV_RUN_PCRE2 PkgConfig::NV_RUN_GUMBO ${NV_STEMMER_LIBRARY} ZLIB::ZLIB
    Threads::Threads ${CMAKE_DL_LIBS})
target_link_options(bench_script_run PRIVATE -static-libstdc++ -static-libgcc -Wl,--as-needed)
set_target_properties(bench_script_run PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
nv_warnings(bench_script_run)
add_dependencies(${NV_BENCH_TARGET} bench_script_run)
target_compile_definitions(${NV_BENCH_TARGET} PRIVATE
    NV_SCRIPT_RUN_EXE="$<TARGET_FILE:bench_script_run>")
# The batch runner runs the same scripts, when it is built.
if(TARGET nvautomationbatch)
    target_compile_definitions(${NV_BENCH_TARGET} PRIVATE
        NV_BATCH_EXE="$<TARGET_FILE:nvautomationbatch>")
    add_dependencies(${NV_BENCH_TARGET} nvautomationbatch)
endif()
