# The Wayland client code generator, shared by the Wayland host, the idle mode and the tests'
# own protocols. It needs only wayland-scanner; each user checks WAYLAND_SCANNER itself.
find_program(WAYLAND_SCANNER wayland-scanner)

# Client code for protocol files, generated at build time into `dir`; the generated sources
# are appended to the variable named `out`.
function(quorvane_wayland_client_code out dir)
  set(sources "")
  foreach(xml ${ARGN})
    get_filename_component(base ${xml} NAME_WE)
    add_custom_command(
      OUTPUT ${dir}/${base}-client-protocol.h ${dir}/${base}-protocol.c
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${dir}/${base}-client-protocol.h
      COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${dir}/${base}-protocol.c
      DEPENDS ${xml}
      VERBATIM)
    list(APPEND sources ${dir}/${base}-protocol.c ${dir}/${base}-client-protocol.h)
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# Sets `out` to the packages whose absence a host found, given "FOUND-VARIABLE package" pairs:
# a configure message names only what is missing.
function(quorvane_missing_packages out)
  set(missing "")
  while(ARGN)
    list(POP_FRONT ARGN found package)
    if(NOT ${found})
      list(APPEND missing ${package})
    endif()
  endwhile()
  list(JOIN missing ", " text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
