# The unity-build rule, checked under ctest: a name defined file-locally (anonymous namespace,
# static) is defined in one file of a target only, since the files of a target are compiled in
# unity batches (scripts/check-unity-names). By hand the check brings the manifest (below) up to date
# with the sources first (the build's own re-check of its globs), so a file added since the last
# configure is checked too.

# nv_unity_targets(<var> <dir>): the build-system targets of <dir> and the folders below it.
function(nv_unity_targets var dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        nv_unity_targets(more ${sub})
        list(APPEND targets ${more})
    endforeach()
    set(${var} ${targets} PARENT_SCOPE)
endfunction()

# nv_unity_names_check(): called once at the end of the top CMakeLists.txt, when every target
# has its sources. Writes <build>/unity_sources.txt (target, language, source per line) for every
# target compiled in unity batches, with the sources a batch takes (no generated files, none
# marked SKIP_UNITY_BUILD_INCLUSION), and registers the check and its self-test with ctest.
function(nv_unity_names_check)
    nv_unity_targets(targets ${PROJECT_SOURCE_DIR})
    set(body "")
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
            continue()
        endif()
        get_target_property(unity ${target} UNITY_BUILD)
        if(NOT unity)
            continue()
        endif()
        get_target_property(dir ${target} SOURCE_DIR)
        get_target_property(sources ${target} SOURCES)
        foreach(src IN LISTS sources)
            if(src MATCHES "\\$<" OR NOT src MATCHES "\\.(c|cc|cpp|cxx)$")
                continue()
            endif()
            cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE path)
            get_source_file_property(skip ${path} TARGET_DIRECTORY ${target}
                                     SKIP_UNITY_BUILD_INCLUSION)
            get_source_file_property(generated ${path} TARGET_DIRECTORY ${target} GENERATED)
            if(skip OR generated)
                continue()
            endif()
            if(src MATCHES "\\.c$")
                set(lang C)
            else()
                set(lang CXX)
            endif()
            string(APPEND body "${target}\t${lang}\t${path}\n")
        endforeach()
    endforeach()
    file(WRITE ${PROJECT_BINARY_DIR}/unity_sources.txt "${body}")
    if(NOT NV_BUILD_TESTS)
        return()
    endif()
    set(check ${PROJECT_SOURCE_DIR}/scripts/check-unity-names)
    add_test(NAME unity_names.tree COMMAND ${check} --manifest ${PROJECT_BINARY_DIR}/unity_sources.txt)
    add_test(NAME unity_names.selftest
             COMMAND ${check} --self-test ${PROJECT_SOURCE_DIR}/testdata/unity_names)
endfunction()
