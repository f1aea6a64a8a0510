# vexo_pkg_modules(PREFIX [REQUIRED] module...)
# pkg_check_modules(PREFIX ... IMPORTED_TARGET) whose results are the same
# in every configure of a tree. FindPkgConfig moves the "-isystem DIR" of a
# module's Cflags (Debian's krb5.pc) into PREFIX_INCLUDE_DIRS only in the
# run that asks pkg-config; later runs read its cached variables, which
# still hold them among the other flags. The compile commands then changed
# with the second configure, so ninja rebuilt and the build cache missed
# what the first had compiled. Here both variables, and the target, are
# made from the full cached Cflags each time: every directory the module
# names is an include directory (a system one, the target being imported),
# the rest stays a compile option.
find_package(PkgConfig REQUIRED)

function(_vexo_pkg_split_cflags cflags dirs_out other_out)
  set(dirs)
  set(other)
  set(next_is_dir FALSE)
  foreach(flag IN LISTS cflags)
    if(next_is_dir)
      list(APPEND dirs "${flag}")
      set(next_is_dir FALSE)
    elseif(flag STREQUAL "-I" OR flag STREQUAL "-isystem")
      set(next_is_dir TRUE)
    elseif(flag MATCHES "^-isystem(.+)$" OR flag MATCHES "^-I(.+)$")
      list(APPEND dirs "${CMAKE_MATCH_1}")
    else()
      list(APPEND other "${flag}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  set(${dirs_out} "${dirs}" PARENT_SCOPE)
  set(${other_out} "${other}" PARENT_SCOPE)
endfunction()

macro(vexo_pkg_modules prefix)
  pkg_check_modules(${prefix} IMPORTED_TARGET ${ARGN})
  if(${prefix}_FOUND)
    _vexo_pkg_split_cflags("${${prefix}_CFLAGS}" ${prefix}_INCLUDE_DIRS ${prefix}_CFLAGS_OTHER)
    set_target_properties(PkgConfig::${prefix} PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES "${${prefix}_INCLUDE_DIRS}"
      INTERFACE_COMPILE_OPTIONS "${${prefix}_CFLAGS_OTHER}")
  endif()
endmacro()
