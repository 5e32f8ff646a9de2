# The WASAPI probe with the capture back end it drives, built with MinGW into
# <build>/wine-programs: the recording tests under Wine and bench/recording
# run it.
include(${PROJECT_SOURCE_DIR}/tests/wine/mingw.cmake)
if(ORVANTA_WINE_TESTS AND NOT TARGET mingw_wasapi_probe)
  orvanta_mingw_program(wasapi_probe OUTPUT_DIR ${PROJECT_BINARY_DIR}/wine-programs LIBS ole32
    SOURCES
    ${PROJECT_SOURCE_DIR}/tests/nostrel/recording/wine/wasapi_probe_win.cpp
    ${PROJECT_SOURCE_DIR}/tests/wine/journal_stderr_win.cpp
    ${PROJECT_SOURCE_DIR}/nostrel/recording/capture_win.cpp
    ${PROJECT_SOURCE_DIR}/nostrel/recording/capture_rules.cpp
    ${PROJECT_SOURCE_DIR}/nostrel/recording/wav_writer.cpp
    ${PROJECT_SOURCE_DIR}/nostrel/recording/track_spool.cpp
    ${PROJECT_SOURCE_DIR}/nostrel/recording/disk_file_win.cpp
    ${PROJECT_SOURCE_DIR}/nostrel/wire/wide_text_win.cpp)
endif()
