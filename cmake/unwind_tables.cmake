# Checks that every function of a linked program or DLL has an unwind table where libgcc's
# unwinder finds it: from the start of .eh_frame up to the first entry of length zero (the one
# crtend.o adds). An exception thrown through a function without one ends the process
# ("terminate called after throwing an instance of ...") instead of reaching its handler.
#
# include(unwind_tables) gives cordreg_check_unwind_tables(<target>): the check runs after every
# link of the target and a failure removes the output, so the build stops. Run alone:
#   cmake -DOBJDUMP=i686-w64-mingw32-objdump -DBINARY=cordreg.dll -P unwind_tables.cmake
#
# The functions are the COFF symbols of .text typed as functions; exempt are the import thunks
# (a jmp through __imp_<name>, which no frame of its own) and crtend.o's register_frame_ctor,
# whose own table lies after that terminator in every link.

if(NOT CMAKE_SCRIPT_MODE_FILE)
    set(CORDREG_UNWIND_TABLES_SCRIPT ${CMAKE_CURRENT_LIST_FILE})
    function(cordreg_check_unwind_tables target)
        add_custom_command(TARGET ${target} POST_BUILD
            COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DBINARY=$<TARGET_FILE:${target}>
                    -P ${CORDREG_UNWIND_TABLES_SCRIPT}
            VERBATIM)
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CORDREG_UNWIND_TABLES_SCRIPT})
    endfunction()
    return()
endif()

cmake_minimum_required(VERSION 3.20)

function(fail text)
    if(NOT KEEP_BINARY)
        file(REMOVE ${BINARY})
    endif()
    message(FATAL_ERROR "unwind tables of ${BINARY}: ${text}")
endfunction()

function(objdump out)
    execute_process(COMMAND ${OBJDUMP} ${ARGN} ${BINARY} OUTPUT_VARIABLE text
                    RESULT_VARIABLE result ERROR_VARIABLE error)
    if(NOT result EQUAL 0)
        fail("${OBJDUMP} ${ARGN}: ${error}")
    endif()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# An address as 8 lowercase hexadecimal digits, so that a text sort is a numeric one.
function(hex8 expression out)
    math(EXPR value "${expression}" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING "${value}" 2 -1 digits)
    string(TOLOWER "00000000${digits}" digits)
    string(LENGTH "${digits}" length)
    math(EXPR from "${length} - 8")
    string(SUBSTRING "${digits}" ${from} 8 digits)
    set(${out} ${digits} PARENT_SCOPE)
endfunction()

objdump(headers -h)
if(NOT headers MATCHES "\n *([0-9]+) \\.text +[0-9a-f]+ +([0-9a-f]+)")
    fail("no .text section")
endif()
set(text_index ${CMAKE_MATCH_1})
set(text_base 0x${CMAKE_MATCH_2})
math(EXPR text_section "${text_index} + 1") # the symbol table numbers sections from 1

# Events of a sweep over the addresses, sorted as text: "<address> 0" a table ends, "<address> 1"
# a table begins, "<address> 2 <name>" a function begins (at one address, in that order).
set(events "")
objdump(frames --dwarf=frames)
string(FIND "${frames}" " ZERO terminator" terminator)
if(terminator EQUAL -1)
    fail("no terminator in .eh_frame")
endif()
string(SUBSTRING "${frames}" 0 ${terminator} reachable)
string(SUBSTRING "${frames}" ${terminator} -1 beyond)
string(REGEX MATCHALL " FDE cie=[0-9a-f]+ pc=[0-9a-f]+\\.\\.[0-9a-f]+" entries "${reachable}")
foreach(entry IN LISTS entries)
    string(REGEX MATCH "pc=([0-9a-f]+)\\.\\.([0-9a-f]+)" range "${entry}")
    hex8("0x${CMAKE_MATCH_1}" begin)
    hex8("0x${CMAKE_MATCH_2}" end)
    list(APPEND events "${begin} 1" "${end} 0")
endforeach()
string(REGEX MATCHALL " FDE cie=[0-9a-f]+ pc=[0-9a-f]+\\.\\." late "${beyond}")
set(late_starts "")
foreach(entry IN LISTS late)
    string(REGEX MATCH "pc=([0-9a-f]+)" range "${entry}")
    hex8("0x${CMAKE_MATCH_1}" begin)
    list(APPEND late_starts ${begin})
endforeach()

objdump(symbols -t)
string(REGEX MATCHALL "[^\n]*\\(sec +${text_section}\\)[^\n]*\\(ty +20\\)[^\n]*" functions
       "${symbols}")
string(REGEX MATCHALL " __imp_[^\n]+" imported "${symbols}")
string(REPLACE " __imp_" "" imported "${imported}")
foreach(line IN LISTS functions)
    if(NOT line MATCHES " 0x([0-9a-f]+) (.+)$")
        continue()
    endif()
    set(offset "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    if(name IN_LIST imported OR name MATCHES "register_frame_ctor$")
        continue()
    endif()
    hex8("${text_base} + 0x${offset}" address)
    list(APPEND events "${address} 2 ${name}")
endforeach()

list(SORT events)
set(open 0)
set(missing "")
set(count 0)
foreach(event IN LISTS events)
    string(SUBSTRING "${event}" 9 1 kind)
    if(kind STREQUAL "1")
        math(EXPR open "${open} + 1")
    elseif(kind STREQUAL "0")
        math(EXPR open "${open} - 1")
    else()
        math(EXPR count "${count} + 1")
        if(open EQUAL 0)
            string(SUBSTRING "${event}" 0 8 address)
            string(SUBSTRING "${event}" 11 -1 name)
            if(address IN_LIST late_starts)
                list(APPEND missing "  ${address} ${name} (its table lies after the terminator)")
            else()
                list(APPEND missing "  ${address} ${name} (no table)")
            endif()
        endif()
    endif()
endforeach()
if(count EQUAL 0)
    fail("no functions in the symbol table (a stripped file cannot be checked)")
endif()
list(LENGTH missing missing_count)
if(missing_count GREATER 0)
    list(JOIN missing "\n" lines)
    fail("${missing_count} of ${count} functions have no unwind table before the terminator:\n${lines}")
endif()
