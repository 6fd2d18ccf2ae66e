# Makes an interface target for a header-only library of Debian's /usr/include/<folder>, through
# a folder of the build that holds a link to it and nothing else.
function(tessaly_header_folder target folder)
  if(TARGET ${target})
    return()
  endif()
  set(root ${CMAKE_BINARY_DIR}/debian-headers/${folder})
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK /usr/include/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${root}
                                             INTERFACE_INCLUDE_DIRECTORIES ${root})
endfunction()
