# Checks that every macOS framework a target's *_mac sources include is one
# the target links (orvanta_mac_frameworks), so a macOS link does not fail on
# symbols no Linux build ever sees.
#
#   cmake -DNAME=<target> -DFOLDERS=<dir>,<dir> -DFRAMEWORKS=<name>,<name>
#         -P check_mac_frameworks.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" folders "${FOLDERS}")
string(REPLACE "," ";" frameworks "${FRAMEWORKS}")
set(failed FALSE)
set(seen 0)
foreach(folder IN LISTS folders)
  file(GLOB sources "${folder}/*_mac.cpp" "${folder}/*_mac.mm" "${folder}/*_mac.h")
  foreach(source IN LISTS sources)
    math(EXPR seen "${seen} + 1")
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*(include|import)[ \t]*<[A-Z][A-Za-z]*/")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[^<]*<([A-Za-z]+)/.*$" "\\1" framework "${line}")
      if(NOT framework IN_LIST frameworks)
        message(SEND_ERROR "${NAME}: ${source} includes the ${framework} framework, "
                           "which orvanta_mac_frameworks(${NAME} ...) does not link")
        set(failed TRUE)
      endif()
    endforeach()
  endforeach()
endforeach()
if(seen EQUAL 0)
  message(FATAL_ERROR "${NAME}: no *_mac source in ${FOLDERS}")
endif()
if(NOT failed)
  message(STATUS "${NAME}: ${seen} macOS sources, frameworks ${FRAMEWORKS}")
endif()
