# dirapi_add_standin(): the targets `dirapi_headers` (the header alone) and
# `dirapi` (the stand-in, shared), for the 64-bit build and the i386
# configuration alike. Unversioned symbols; only the kiv* calls are exported.
function(dirapi_add_standin)
  set(dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  add_library(dirapi_headers INTERFACE)
  target_include_directories(dirapi_headers INTERFACE ${dir}/include)

  add_library(dirapi SHARED ${dir}/dirapi_standin.c)
  target_include_directories(dirapi PUBLIC ${dir}/include PRIVATE ${dir})
  set_target_properties(dirapi PROPERTIES
    OUTPUT_NAME dirapi
    C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF
    C_VISIBILITY_PRESET hidden)
  target_compile_options(dirapi PRIVATE ${VEXO_WARNINGS})
  # (not in the fuzz tree: its instrumented objects call the sanitizer
  # runtimes, which only the loading program links)
  if(NOT FUZZ)
    target_link_options(dirapi PRIVATE -Wl,-z,defs)
  endif()
endfunction()
