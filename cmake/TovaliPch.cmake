# Qt Core's headers, which nearly every unit reads, compiled once per build and shared by every
# target built with the same flags: our libraries, programs and tests. -DTOVALI_PCH=OFF builds
# without (and shows an include that only the shared header made up for). Not in the fuzz build:
# clang there, and flags of its own.
option(TOVALI_PCH "Precompile Qt Core's headers once for every target" ON)
if(TOVALI_PCH AND NOT TOVALI_FUZZ)
  add_library(tovali_pch STATIC ${CMAKE_CURRENT_LIST_DIR}/pch.cpp)
  target_link_libraries(tovali_pch PRIVATE Qt6::Core)
  target_precompile_headers(tovali_pch PRIVATE <QtCore/QtCore>)
endif()

# tovali_use_pch(target...): the shared header for these targets, when there is one.
function(tovali_use_pch)
  if(NOT TARGET tovali_pch)
    return()
  endif()
  foreach(target ${ARGN})
    if(TARGET ${target})
      target_precompile_headers(${target} REUSE_FROM tovali_pch)
    endif()
  endforeach()
endfunction()
