# cordreg::cordreg: cordreg.dll (32-bit Windows), its import library and cordreg.h. The files are
# found from where this file lies, so the unpacked folder works wherever it is.
get_filename_component(_cordreg_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
# The Microsoft linker reads cordreg.lib; GNU ld and lld read either.
if(MSVC)
    set(_cordreg_implib "${_cordreg_prefix}/lib/cordreg.lib")
else()
    set(_cordreg_implib "${_cordreg_prefix}/lib/libcordreg.dll.a")
endif()

set(_cordreg_missing "")
foreach(_cordreg_file "${_cordreg_prefix}/bin/cordreg.dll" "${_cordreg_implib}"
                      "${_cordreg_prefix}/include/cordreg.h")
    if(NOT EXISTS "${_cordreg_file}")
        list(APPEND _cordreg_missing "${_cordreg_file}")
    endif()
endforeach()

if(_cordreg_missing)
    set(cordreg_FOUND FALSE)
    set(cordreg_NOT_FOUND_MESSAGE "missing: ${_cordreg_missing}")
elseif(NOT TARGET cordreg::cordreg)
    add_library(cordreg::cordreg SHARED IMPORTED)
    set_target_properties(cordreg::cordreg PROPERTIES
        IMPORTED_LOCATION "${_cordreg_prefix}/bin/cordreg.dll"
        IMPORTED_IMPLIB "${_cordreg_implib}"
        INTERFACE_INCLUDE_DIRECTORIES "${_cordreg_prefix}/include")
endif()
unset(_cordreg_file)
unset(_cordreg_missing)
unset(_cordreg_implib)
unset(_cordreg_prefix)
