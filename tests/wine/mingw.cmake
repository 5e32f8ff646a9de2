# orvanta_mingw_program(<name> OUTPUT_DIR <dir> SOURCES ...)
# A statically linked Windows console program (wmain, UNICODE) built with the
# MinGW-w64 cross compiler, includes from the repository root. Sets
# ORVANTA_WINE_TESTS when both the compiler and wine64 are found.
find_program(ORVANTA_MINGW_CXX NAMES x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++)
find_program(ORVANTA_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(ORVANTA_WINE64 NAMES wine64)
if(ORVANTA_MINGW_CXX AND ORVANTA_WINE64)
  set(ORVANTA_WINE_TESTS ON)
else()
  set(ORVANTA_WINE_TESTS OFF)
endif()

function(orvanta_mingw_program name)
  cmake_parse_arguments(P "" "OUTPUT_DIR" "SOURCES" ${ARGN})
  set(out ${P_OUTPUT_DIR}/${name}.exe)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${P_OUTPUT_DIR}
    COMMAND ${ORVANTA_MINGW_CXX} -std=c++20 -O1 -Wall -Wextra -municode -DUNICODE -D_UNICODE
            -static -I${PROJECT_SOURCE_DIR} -o ${out} ${P_SOURCES}
    DEPENDS ${P_SOURCES}
    COMMENT "MinGW: ${name}.exe"
    VERBATIM)
  add_custom_target(mingw_${name} DEPENDS ${out})
endfunction()
