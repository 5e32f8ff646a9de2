# orvanta_mingw_program(<name> OUTPUT_DIR <dir> SOURCES ... [LIBS ...] [PLAIN_MAIN])
# A statically linked Windows console program (UNICODE; entry point wmain, or
# main with PLAIN_MAIN) built with the MinGW-w64 cross compiler, includes from
# the repository root, warnings as in the dev build. LIBS are Windows import
# libraries without "-l" (ole32, ws2_32, ...). Every source is compiled on
# its own, through ccache when it is installed, with its header dependencies
# tracked. Sets ORVANTA_WINE_TESTS when both the compiler and wine64 are found.
find_program(ORVANTA_MINGW_CXX NAMES x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++)
find_program(ORVANTA_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(ORVANTA_WINE64 NAMES wine64)
if(ORVANTA_MINGW_CXX AND ORVANTA_WINE64)
  set(ORVANTA_WINE_TESTS ON)
else()
  set(ORVANTA_WINE_TESTS OFF)
endif()

# Header-only libraries from the host (nlohmann-json) without the rest of its
# /usr/include, whose headers are not the Windows ones.
set(ORVANTA_MINGW_INCLUDE ${CMAKE_BINARY_DIR}/mingw-include)
if(EXISTS /usr/include/nlohmann AND NOT EXISTS ${ORVANTA_MINGW_INCLUDE}/nlohmann)
  file(MAKE_DIRECTORY ${ORVANTA_MINGW_INCLUDE})
  file(CREATE_LINK /usr/include/nlohmann ${ORVANTA_MINGW_INCLUDE}/nlohmann SYMBOLIC)
endif()

function(orvanta_mingw_program name)
  cmake_parse_arguments(P "PLAIN_MAIN" "OUTPUT_DIR" "SOURCES;LIBS" ${ARGN})
  set(out ${P_OUTPUT_DIR}/${name}.exe)
  set(objdir ${CMAKE_CURRENT_BINARY_DIR}/mingw-objects/${name})
  # The generated build settings (tolvern/build_config.h) are plain constants.
  set(flags -std=c++20 -O1 -Wall -Wextra -DUNICODE -D_UNICODE -I${PROJECT_SOURCE_DIR}
            -I${PROJECT_BINARY_DIR}/tolvern/generated -I${ORVANTA_MINGW_INCLUDE})
  set(launcher ${ORVANTA_CCACHE_LAUNCHER})
  set(objects)
  foreach(src IN LISTS P_SOURCES)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
    string(MAKE_C_IDENTIFIER "${rel}" stem)
    set(obj ${objdir}/${stem}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${objdir}
      COMMAND ${launcher} ${ORVANTA_MINGW_CXX} ${flags} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "MinGW: ${rel}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(entry -municode)
  if(P_PLAIN_MAIN)
    set(entry)
  endif()
  list(TRANSFORM P_LIBS PREPEND -l)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${P_OUTPUT_DIR}
    COMMAND ${ORVANTA_MINGW_CXX} ${entry} -static -o ${out} ${objects} ${P_LIBS}
    DEPENDS ${objects}
    COMMENT "MinGW: ${name}.exe"
    VERBATIM)
  add_custom_target(mingw_${name} DEPENDS ${out})
endfunction()
