# Shared helpers for the project's CMake files.

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wall -Wextra)
endif()

if(ORVANTA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Fuzz builds (clang only): every library carries libFuzzer's coverage hooks
# and the sanitizers; the fuzz targets link the fuzzer itself (fuzz/).
if(ORVANTA_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(ORVANTA_PLATFORM win)
elseif(APPLE)
  set(ORVANTA_PLATFORM mac)
else()
  set(ORVANTA_PLATFORM linux)
endif()

# orvanta_mac_frameworks(<target> <framework>...)
# The macOS frameworks a target's *_mac files call: linked on macOS (for
# everything that links the target too), and kept on every platform in the
# target's property ORVANTA_MAC_FRAMEWORKS for the mac_frameworks check.
function(orvanta_mac_frameworks target)
  set_property(TARGET ${target} APPEND PROPERTY ORVANTA_MAC_FRAMEWORKS ${ARGN})
  if(APPLE)
    get_target_property(type ${target} TYPE)
    set(scope PUBLIC)
    if(type STREQUAL "EXECUTABLE")
      set(scope PRIVATE)
    endif()
    foreach(framework IN LISTS ARGN)
      target_link_libraries(${target} ${scope} "-framework ${framework}")
    endforeach()
  endif()
endfunction()

# orvanta_sources(<var> <dir>)
# Collects the .cpp files of one folder (not recursive) for this platform.
# Platform files are named by suffix: *_win.cpp, *_mac.cpp/*_mac.mm, *_linux.cpp;
# *_posix.cpp serves macOS and Linux. Files of other platforms are left out.
function(orvanta_sources var dir)
  file(GLOB all CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.h" "${dir}/*.mm")
  set(out)
  foreach(f IN LISTS all)
    get_filename_component(n "${f}" NAME_WE)
    get_filename_component(ext "${f}" EXT)
    if(n MATCHES "_win$" AND NOT ORVANTA_PLATFORM STREQUAL "win")
      continue()
    elseif(n MATCHES "_mac$" AND NOT ORVANTA_PLATFORM STREQUAL "mac")
      continue()
    elseif(n MATCHES "_linux$" AND NOT ORVANTA_PLATFORM STREQUAL "linux")
      continue()
    elseif(n MATCHES "_posix$" AND ORVANTA_PLATFORM STREQUAL "win")
      continue()
    elseif(n MATCHES "_test$" OR n MATCHES "_fuzz$")
      continue()
    elseif(ext STREQUAL ".mm" AND NOT ORVANTA_PLATFORM STREQUAL "mac")
      continue()
    endif()
    list(APPEND out "${f}")
  endforeach()
  set(${var} ${out} PARENT_SCOPE)
endfunction()

# orvanta_test(<name> SOURCES ... LIBS ... [GUI])
# One GoogleTest executable, registered with ctest. GUI tests get a QApplication
# on the offscreen platform, the others a QCoreApplication (see tests/support).
function(orvanta_test name)
  cmake_parse_arguments(T "GUI;OWN_MAIN" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} orvanta_test_support GTest::gmock)
  # Qt's check macros cannot fail under GoogleTest: every test source starts
  # with the header that turns their use into a build error.
  if(MSVC)
    target_compile_options(${name} PRIVATE /FI${PROJECT_SOURCE_DIR}/tests/support/no_qt_checks.h)
  else()
    target_compile_options(${name} PRIVATE -include ${PROJECT_SOURCE_DIR}/tests/support/no_qt_checks.h)
  endif()
  if(T_GUI)
    target_compile_definitions(${name} PRIVATE ORVANTA_TEST_GUI=1)
    target_link_libraries(${name} PRIVATE Qt6::Widgets)
  endif()
  if(NOT T_OWN_MAIN)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/test_main.cpp)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ORVANTA_SOURCE_DIR=${PROJECT_SOURCE_DIR};ORVANTA_BUILD_DIR=${PROJECT_BINARY_DIR};LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0"
    TIMEOUT 600)
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
