# `make uninstall`: removes the files the last install from a build put in
# place, as its install_manifest.txt lists them, under the same DESTDIR as
# then (the manifest holds the paths without it).
#
#   DESTDIR=... cmake -DMANIFEST=build/install_manifest.txt -P cmake/Uninstall.cmake

if(NOT DEFINED MANIFEST)
  message(FATAL_ERROR "usage: cmake -DMANIFEST=BUILD/install_manifest.txt -P Uninstall.cmake")
endif()
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "${MANIFEST} does not exist: nothing was installed from that build")
endif()

file(STRINGS "${MANIFEST}" installed)
set(failed FALSE)
foreach(file IN LISTS installed)
  set(path "$ENV{DESTDIR}${file}")
  if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
    message(STATUS "Left in place, a directory: ${path}")
  elseif(EXISTS "${path}" OR IS_SYMLINK "${path}")
    message(STATUS "Removing: ${path}")
    file(REMOVE "${path}")
    if(EXISTS "${path}" OR IS_SYMLINK "${path}")
      message(SEND_ERROR "Could not remove ${path}")
      set(failed TRUE)
    endif()
    # The directories shared with other programs stay; the one named after
    # the program (its documents) goes once it is empty.
    get_filename_component(directory "${path}" DIRECTORY)
    get_filename_component(directory_name "${directory}" NAME)
    file(GLOB left "${directory}/*" "${directory}/.*")
    if(directory_name STREQUAL "tarnshell" AND NOT left)
      file(REMOVE_RECURSE "${directory}")
    endif()
  else()
    message(STATUS "Already gone: ${path}")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "Some files could not be removed")
endif()
