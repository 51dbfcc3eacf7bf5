# Helpers shared by every area's CMakeLists.txt.

# Warnings are errors in our own code in the GCC build, the build of the program (its test code,
# compiled by clang there, included). In a unity batch every file but the first counts as
# included, so GCC takes a type in a file's anonymous namespace for one in a header
# (-Wsubobject-linkage): that warning says nothing here. Clang builds the demo's quick build, the
# sanitizer builds and the fuzz targets; there its warnings stay warnings and never stop a build.
function(nv_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra $<$<CXX_COMPILER_ID:GNU>:-Werror>
                           $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

# nv_area(NAME <name> [SOURCES_DIR <dir>] [DEPS <targets...>])
# A static library nv_<name> from every .cpp in the calling folder (not recursive).
# Includes are written from the project root: #include "foundation/nvStrings.h".
function(nv_area)
    cmake_parse_arguments(A "" "NAME" "DEPS" ${ARGN})
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
         ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    if(NOT srcs)
        # An area without code yet: headers only.
        add_library(nv_${A_NAME} INTERFACE)
        target_include_directories(nv_${A_NAME} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(nv_${A_NAME} INTERFACE ${A_DEPS})
        return()
    endif()
    add_library(nv_${A_NAME} STATIC ${srcs})
    target_include_directories(nv_${A_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(nv_${A_NAME} PUBLIC ${A_DEPS})
    nv_warnings(nv_${A_NAME})
endfunction()

# nv_sanitize_unoptimised(<target>)
# A library compiled without optimisation in the sanitizer builds (AddressSanitizer and
# ThreadSanitizer): glue code (script bindings, protocol adapters) and the libraries whose tests
# take no longer at -O0, where -O1 costs up to twice the compile time; the checks are the same.
# Libraries whose tests compute or serve many processes (imaging, the hub, the configuration
# tree) stay at -O1.
function(nv_sanitize_unoptimised target)
    if(NV_SANITIZE OR NV_TSAN)
        target_compile_options(${target} PRIVATE -O0)
    endif()
endfunction()

# nv_position_independent(<target>)
# Position-independent code for a library that also goes into a loadable module (the imaging
# SDK module). Calls within the library stay direct and inlinable: no symbol of ours is meant
# to be interposed.
function(nv_position_independent target)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_compile_options(${target} PRIVATE -fno-semantic-interposition)
endfunction()

# nv_soname(<var> <library file>)
# The run-time name (lib<name>.so.<major>) of a system library found as its development link,
# for a library the program opens with dlopen on first use.
function(nv_soname var lib)
    file(REAL_PATH "${lib}" real)
    get_filename_component(name "${real}" NAME)
    if(NOT name MATCHES "^(lib[^.]+\\.so\\.[0-9]+[a-z]*)")
        message(FATAL_ERROR "no versioned file name for ${lib}: ${name}")
    endif()
    set(${var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# nv_test_program(<target> [PROGRAM_CODE])
# Test code is compiled without optimisation: optimising it doubles its compile time while the
# code under test (the libraries) stays optimised. Under GCC it is compiled with clang where
# installed (NV_TEST_CXX_LAUNCHER, scripts/test-cxx), which takes about half the time there;
# PROGRAM_CODE: the target also compiles sources of the program itself, which stay GCC's. A test
# program is one unity batch: its files share the test framework's and the areas' headers and
# their templates' instances, which each batch of twelve compiled again (a sixth of the test
# programs' compile time).
# Test executables are linked position-dependent: a position-independent test program relocates
# its data at every start (over a million relocations in the sanitizer build, most of its start-up
# time), and tests start their own program again as worker processes. ThreadSanitizer keeps the
# default.
function(nv_test_program target)
    cmake_parse_arguments(A "PROGRAM_CODE" "" "" ${ARGN})
    target_compile_options(${target} PRIVATE -O0)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    if(NV_TEST_CXX_LAUNCHER AND NOT A_PROGRAM_CODE)
        set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${NV_TEST_CXX_LAUNCHER}")
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE" AND NOT NV_TSAN)
        target_link_options(${target} PRIVATE -no-pie)
    endif()
endfunction()

# nv_area_tests(NAME <name> [MARIADB] [DEPS <targets...>])
# One GoogleTest executable nv_<name>_tests from every .cpp in the calling folder's tests/.
# MARIADB: the tests use the MariaDB test server (platform/db/tests/nvDbTestServer.h); under
# ctest they share the run's server (the fixture MariaDB) instead of starting one each.
function(nv_area_tests)
    if(NOT NV_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(A "MARIADB" "NAME" "DEPS" ${ARGN})
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(NOT srcs)
        return()
    endif()
    add_executable(nv_${A_NAME}_tests ${srcs})
    target_link_libraries(nv_${A_NAME}_tests PRIVATE ${A_DEPS} GTest::gtest GTest::gmock
                          nv_test_main)
    nv_test_program(nv_${A_NAME}_tests)
    target_compile_definitions(nv_${A_NAME}_tests PRIVATE
        NV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" NV_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/testdata")
    nv_warnings(nv_${A_NAME}_tests)
    set(fixture)
    if(A_MARIADB)
        target_link_libraries(nv_${A_NAME}_tests PRIVATE nv_platform_db_testserver)
        set(fixture FIXTURES_REQUIRED MariaDB)
    endif()
    nv_gtest_shards(nv_${A_NAME}_tests ${fixture})
endfunction()

# What the tests cost (scripts/test-costs measures it), and how test programs are sharded.
set(NV_TEST_COSTS ${PROJECT_SOURCE_DIR}/cmake/NvTestCosts.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${NV_TEST_COSTS})
set(NV_TEST_SHARDS 8 CACHE STRING "ctest shards per test program, at most")
set(NV_TEST_SHARD_SECONDS 15 CACHE STRING "measured seconds of a program per ctest shard")
# The test programs run ImageMagick's convert through scripts/test-path/convert, which keeps the
# pictures it made in this folder: make test gives the sanitizer build the normal build's folder,
# so that the sanitizer run copies the pages the normal run made. Empty: no cache.
set(NV_TEST_PICTURES ${PROJECT_BINARY_DIR}/test-pictures CACHE PATH
    "folder of the pictures the tests made with convert")

# nv_measured_ms(<var> <name>): the measured milliseconds of a test program or ctest entry in
# this build ("<name> * <normal> <asan>" in NV_TEST_COSTS), 0 when not measured.
function(nv_measured_ms var name)
    set(field 0)
    if(NV_SANITIZE)
        set(field 1)
    endif()
    set(ms 0)
    string(REPLACE "." "[.]" pattern "${name}")
    file(STRINGS ${NV_TEST_COSTS} total REGEX "^${pattern} [*] ")
    if(total)
        string(REGEX REPLACE "^[^ ]+ [*] +([0-9]+) +([0-9]+).*" "\\1;\\2" both "${total}")
        list(GET both ${field} ms)
    endif()
    set(${var} ${ms} PARENT_SCOPE)
endfunction()

# nv_test_cost(<ctest test>): its measured seconds as its COST, so that ctest starts it before
# cheaper tests rather than at the end of the run.
function(nv_test_cost test)
    nv_measured_ms(ms ${test})
    math(EXPR cost "${ms} / 1000")
    set_tests_properties(${test} PROPERTIES COST ${cost})
endfunction()

# nv_gtest_shards(<test program> [<test properties...>])
# Registers a GoogleTest program with ctest as up to NV_TEST_SHARDS shards: test <program>.<k>
# runs the k-th share of the program's tests in one process. A process per test would spend
# most of a sanitizer run starting processes; a few shards per program still keep every core
# busy. A program measured to take little (NV_TEST_COSTS) gets one shard per
# NV_TEST_SHARD_SECONDS of its time. The tests are spread by what they cost (the test programs'
# main function, platform/tests/main/nvTestShards.h), so that no shard collects the slow ones,
# and ctest starts the costly programs' shards first (their COST). One test by itself:
# <program> --gtest_filter=Suite.Name.
function(nv_gtest_shards target)
    set(column normal)
    if(NV_SANITIZE)
        set(column asan)
    endif()
    # The shards a program's measured time asks for, and a shard's share in seconds for ctest.
    nv_measured_ms(total_ms ${target})
    set(shards ${NV_TEST_SHARDS})
    if(total_ms GREATER 0)
        math(EXPR shards "(${total_ms} + ${NV_TEST_SHARD_SECONDS} * 1000 - 1) / (${NV_TEST_SHARD_SECONDS} * 1000)")
        if(shards GREATER NV_TEST_SHARDS)
            set(shards ${NV_TEST_SHARDS})
        endif()
    endif()
    math(EXPR cost "${total_ms} / 1000 / ${shards}")
    math(EXPR last "${shards} - 1")
    foreach(k RANGE ${last})
        add_test(NAME ${target}.${k} COMMAND ${target})
        set_tests_properties(${target}.${k} PROPERTIES
            WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
            ENVIRONMENT "TZ=Europe/Berlin;NV_TEST_SHARDS=${shards};NV_TEST_SHARD=${k};NV_TEST_COSTS=${NV_TEST_COSTS};NV_TEST_COST_COLUMN=${column};NV_TEST_PICTURES=${NV_TEST_PICTURES}"
            ENVIRONMENT_MODIFICATION "PATH=path_list_prepend:${PROJECT_SOURCE_DIR}/scripts/test-path"
            COST ${cost}
            ${ARGN})
    endforeach()
endfunction()

# nv_bench(NAME <name> SOURCES <files...> [DEPS <targets...>])
# A Google Benchmark executable bench_<name>. The benchmarks are built by the target
# benchmarks only (make bench builds and runs them all), not by a plain build: make test has no
# use for them, and they were a tenth of its compiling.
function(nv_bench)
    cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
    find_package(benchmark REQUIRED)
    add_executable(bench_${A_NAME} EXCLUDE_FROM_ALL ${A_SOURCES})
    if(NOT TARGET benchmarks)
        add_custom_target(benchmarks)
    endif()
    add_dependencies(benchmarks bench_${A_NAME})
    target_link_libraries(bench_${A_NAME} PRIVATE ${A_DEPS} benchmark::benchmark)
    target_compile_definitions(bench_${A_NAME} PRIVATE NV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    set_target_properties(bench_${A_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                          ${PROJECT_BINARY_DIR}/bench)
    nv_warnings(bench_${A_NAME})
endfunction()

# nv_system_library(<var> <imported target> <archive file name>)
# The link item of a Debian library for an area: its static archive in a program whose
# NV_STATIC_SYSTEM_LIBRARIES property is set, the shared library (the imported target)
# everywhere else. The batch runner sets it: binding shared libraries costs each of its starts
# more than a short script takes. Headers come from the imported target in both cases.
function(nv_system_library var target archive)
    string(MAKE_C_IDENTIFIER "NV_ARCHIVE_${archive}" cache)
    find_library(${cache} NAMES ${archive} REQUIRED)
    set(${var}
        "$<IF:$<BOOL:$<TARGET_PROPERTY:NV_STATIC_SYSTEM_LIBRARIES>>,${${cache}},${target}>"
        PARENT_SCOPE)
endfunction()

# nv_static_cxx_runtime(<program>)
# Links the program with its own copy of the C++ runtime, so no libstdc++ and libgcc_s are
# bound at each start, and exports that copy: the C++ libraries the program opens later (the
# imaging module, ICU) bind to the program's runtime, and exceptions cross between them. Only
# the names the shared runtime exports are exported (a list made from it), not the
# program's own: a larger symbol table cost every start page faults. The sanitizer builds keep
# the shared runtime.
function(nv_static_cxx_runtime target)
    if(NV_SANITIZE OR NV_TSAN)
        return()
    endif()
    set(exports ${PROJECT_BINARY_DIR}/cxx_runtime_exports.list)
    get_property(made GLOBAL PROPERTY NV_CXX_RUNTIME_EXPORTS_MADE)
    if(NOT made)
        # GNU nm: llvm-nm, CMake's choice under clang, has no --without-symbol-versions.
        find_program(NV_GNU_NM NAMES nm x86_64-linux-gnu-nm REQUIRED)
        set(body "{\n")
        foreach(lib libstdc++.so libgcc_s.so.1)
            execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${lib}
                            OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
            execute_process(COMMAND ${NV_GNU_NM} -D --defined-only --without-symbol-versions
                                    --format=posix ${path}
                            OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
            if(NOT rc EQUAL 0 OR NOT symbols)
                message(FATAL_ERROR "cannot list the symbols of ${lib} (${path})")
            endif()
            string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
            foreach(line IN LISTS lines)
                string(REPLACE " " ";" fields "${line}")
                list(GET fields 0 name)
                list(GET fields 1 type)
                if(NOT type STREQUAL "A") # not a version name
                    string(APPEND body "  \"${name}\";\n")
                endif()
            endforeach()
        endforeach()
        string(APPEND body "};\n")
        # Made at each configure (a new compiler brings a new runtime), written only when it
        # changed, and the programs relink when it does.
        file(WRITE ${exports}.new "${body}")
        configure_file(${exports}.new ${exports} COPYONLY)
        set_property(GLOBAL PROPERTY NV_CXX_RUNTIME_EXPORTS_MADE ON)
    endif()
    # The default linker: mold warns about every listed name the program does not contain.
    target_link_options(${target} PRIVATE -fuse-ld=bfd -static-libstdc++ -static-libgcc
                        -Wl,--dynamic-list=${exports})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${exports})
endfunction()
