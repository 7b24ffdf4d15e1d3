# Links cordreg.dll with unused sections removed, keeping the unwind tables of everything kept.
#
# Run as the DLL's link launcher: cmake -DWORK_DIR=... -P section_gc_link.cmake -- <link command>.
# The runtime archives are built one section per function, yet ld's --gc-sections on PE frees
# nothing with its own script: that script keeps every .eh_frame section, and the unwind table of a
# function refers to the function. Template members (all of std::basic_string's instantiations)
# have an unwind table of their own, .eh_frame$<name> beside .text$<name>; a file's other functions
# share its plain .eh_frame. So the first link keeps the plain tables only and reports what it
# removed; the second keeps, file by file, the table of every .text$<name> the first one kept. A
# template member compiled into several files is kept from one of them (a COMDAT section), so the
# table kept is that file's own. The second link then removes the same functions, which is
# checked: a function kept without its table would end the process when an exception passed
# through it.
#
# libgcc's unwinder reads the tables from crtbegin.o's __EH_FRAME_BEGIN__ up to the first entry of
# length zero, which crtend.o's .eh_frame begins with; so that table comes after every other one.
# (check_unwind_tables.cmake checks the linked result.)

cmake_minimum_required(VERSION 3.20)

set(command "")
foreach(i RANGE 1 ${CMAKE_ARGC})
    if(i LESS CMAKE_ARGC AND "${CMAKE_ARGV${i}}" STREQUAL "--")
        math(EXPR first "${i} + 1")
        foreach(j RANGE ${first} ${CMAKE_ARGC})
            if(j LESS CMAKE_ARGC)
                list(APPEND command "${CMAKE_ARGV${j}}")
            endif()
        endforeach()
        break()
    endif()
endforeach()

function(run_or_fail)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "")
    endif()
endfunction()

# The launcher precedes every command of the link rule; only the link itself makes the DLL.
list(FIND command "-shared" shared_at)
list(FIND command "-o" output_at)
if(shared_at EQUAL -1 OR output_at EQUAL -1)
    run_or_fail(${command})
    return()
endif()
math(EXPR output_at "${output_at} + 1")
list(GET command ${output_at} output)
list(GET command 0 compiler)
file(MAKE_DIRECTORY ${WORK_DIR})

# The linker's own script for a DLL, from the same compiler driver.
execute_process(COMMAND ${compiler} -shared -nostdlib -nostartfiles -Wl,--verbose
                        -o ${WORK_DIR}/script-only.dll
                OUTPUT_VARIABLE verbose ERROR_QUIET)
string(FIND "${verbose}" "==================================================" open)
string(FIND "${verbose}" "==================================================" close REVERSE)
if(open EQUAL -1 OR close EQUAL open)
    message(FATAL_ERROR "section_gc_link: ${compiler} -Wl,--verbose printed no linker script")
endif()
math(EXPR open "${open} + 50")
math(EXPR length "${close} - ${open}")
string(SUBSTRING "${verbose}" ${open} ${length} default_script)
set(keep_all_tables "KEEP(*(.eh_frame*))")
string(FIND "${default_script}" "${keep_all_tables}" at)
if(at EQUAL -1)
    message(FATAL_ERROR "section_gc_link: the linker script no longer says ${keep_all_tables}")
endif()

# The sections <kind>$<name> that ld reports as removed (a COMDAT section as
# "<kind>$<name>[<symbol>]"), each as "<file>|<name>": the file as ld names it, an archive member
# as "<archive>(<member>)".
function(removed_sections report kind out)
    set(pattern "removing unused section '\\.${kind}\\$([^'[]+)[^']*' in file '([^']+)'")
    file(STRINGS ${report} lines REGEX "${pattern}")
    set(entries "")
    foreach(line IN LISTS lines)
        if(line MATCHES "${pattern}")
            list(APPEND entries "${CMAKE_MATCH_2}|${CMAKE_MATCH_1}")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES entries)
    set(${out} "${entries}" PARENT_SCOPE)
endfunction()

# The linker script's pattern for the file ld names file: "<archive>:<member>" for a member.
function(file_pattern file out)
    if(file MATCHES "^(.*)\\(([^()]+)\\)$")
        get_filename_component(archive "${CMAKE_MATCH_1}" NAME)
        set(${out} "*${archive}:${CMAKE_MATCH_2}" PARENT_SCOPE)
    else()
        set(${out} "${file}" PARENT_SCOPE)
    endif()
endfunction()

function(link_with tables script_name output_file report)
    string(REPLACE "${keep_all_tables}"
                   "KEEP(*(EXCLUDE_FILE(*crtend.o) .eh_frame))\n${tables}    *(EXCLUDE_FILE(*crtend.o) .eh_frame$*)\n    KEEP(*crtend.o(.eh_frame))"
                   script "${default_script}")
    file(WRITE ${WORK_DIR}/${script_name} "${script}")
    set(pass ${command})
    list(REMOVE_AT pass ${output_at})
    list(INSERT pass ${output_at} ${output_file})
    execute_process(COMMAND ${pass} -Wl,--gc-sections -Wl,--print-gc-sections
                            -Wl,-T,${WORK_DIR}/${script_name}
                    RESULT_VARIABLE result ERROR_FILE ${report})
    # Everything but the list of removed sections is the linker's to say.
    file(STRINGS ${report} messages REGEX "^.+$")
    list(FILTER messages EXCLUDE REGEX "removing unused section")
    foreach(message IN LISTS messages)
        message("${message}")
    endforeach()
    if(NOT result EQUAL 0)
        file(REMOVE ${output_file})
        message(FATAL_ERROR "section_gc_link: the link of ${output_file} failed")
    endif()
endfunction()

link_with("" first.ld ${WORK_DIR}/first.dll ${WORK_DIR}/first.txt)
removed_sections(${WORK_DIR}/first.txt text removed_code)
removed_sections(${WORK_DIR}/first.txt eh_frame removed_tables)
set(kept_tables "")
foreach(entry IN LISTS removed_tables)
    if(NOT entry IN_LIST removed_code)
        string(REGEX MATCH "^[^|]+" file "${entry}")
        string(REGEX REPLACE "^[^|]+\\|" "" name "${entry}")
        file_pattern("${file}" pattern)
        string(APPEND kept_tables "    KEEP(${pattern}(.eh_frame$${name}))\n")
    endif()
endforeach()

link_with("${kept_tables}" second.ld ${output} ${WORK_DIR}/second.txt)
removed_sections(${WORK_DIR}/second.txt text removed_code)
removed_sections(${WORK_DIR}/second.txt eh_frame removed_tables)
foreach(entry IN LISTS removed_tables)
    if(NOT entry IN_LIST removed_code)
        file(REMOVE ${output})
        string(REPLACE "|" ": .text$" kept "${entry}")
        message(FATAL_ERROR "section_gc_link: ${output} would keep ${kept} without its unwind table")
    endif()
endforeach()
