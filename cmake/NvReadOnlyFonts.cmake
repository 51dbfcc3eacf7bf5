# nv_read_only_fonts(<out-var> <static library>): a copy of the library in the build folder whose
# embedded font objects keep their bytes in read-only data instead of writable data. The PDF
# library's built-in fonts (about 40 MB) otherwise land in .data, which the leak checker scans
# and every sanitized test process faults in at its exit. The copy is made once per build folder
# (again when the library changes); a library whose member names repeat is used as it is.
function(nv_read_only_fonts out lib)
    get_filename_component(name "${lib}" NAME)
    set(copy "${PROJECT_BINARY_DIR}/readonly-fonts/${name}")
    if(EXISTS "${copy}" AND NOT "${lib}" IS_NEWER_THAN "${copy}")
        set(${out} "${copy}" PARENT_SCOPE)
        return()
    endif()
    find_program(NV_OBJCOPY NAMES objcopy REQUIRED)
    set(work "${PROJECT_BINARY_DIR}/readonly-fonts/work")
    file(REMOVE_RECURSE "${work}")
    file(MAKE_DIRECTORY "${work}")
    execute_process(COMMAND ${CMAKE_AR} t "${lib}" OUTPUT_VARIABLE listing
                    RESULT_VARIABLE rc)
    string(REGEX REPLACE "\n$" "" listing "${listing}")
    string(REPLACE "\n" ";" members "${listing}")
    set(unique ${members})
    list(REMOVE_DUPLICATES unique)
    list(LENGTH members n)
    list(LENGTH unique nu)
    if(NOT rc EQUAL 0 OR NOT n EQUAL nu)
        set(${out} "${lib}" PARENT_SCOPE)
        return()
    endif()
    execute_process(COMMAND ${CMAKE_AR} x "${lib}" WORKING_DIRECTORY "${work}"
                    RESULT_VARIABLE rc)
    foreach(m IN LISTS members)
        if(rc EQUAL 0 AND m MATCHES "\\.(ttf|otf|ttc|cff|pfb)\\.o$")
            execute_process(COMMAND ${NV_OBJCOPY} --rename-section
                                    .data=.rodata,alloc,load,readonly,data,contents "${m}"
                            WORKING_DIRECTORY "${work}" RESULT_VARIABLE rc)
        endif()
    endforeach()
    if(rc EQUAL 0)
        file(REMOVE "${copy}.tmp")
        execute_process(COMMAND ${CMAKE_AR} qcs "${copy}.tmp" ${members}
                        WORKING_DIRECTORY "${work}" RESULT_VARIABLE rc)
    endif()
    file(REMOVE_RECURSE "${work}")
    if(NOT rc EQUAL 0)
        message(WARNING "read-only fonts: ${lib} is linked as it is")
        set(${out} "${lib}" PARENT_SCOPE)
        return()
    endif()
    file(RENAME "${copy}.tmp" "${copy}")
    set(${out} "${copy}" PARENT_SCOPE)
endfunction()
