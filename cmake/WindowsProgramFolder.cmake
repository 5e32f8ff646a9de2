# orvanta_windows_program_folder(<target>...)
# Lays out the Windows program folder beside the programs (there is no
# windeployqt here): the Qt libraries they link, the plugins Qt loads at run
# time (platforms/, styles/, tls/, imageformats/, iconengines/), and from the
# dependency cache (CMAKE_PREFIX_PATH) the MinGW runtime and ffmpeg.exe, which
# the widget looks for beside itself first. Run after each build of the targets.
function(orvanta_windows_program_folder)
  set(folder ${PROJECT_BINARY_DIR}/bin)
  set(commands)
  foreach(lib Core Gui Widgets Network Svg)
    if(TARGET Qt6::${lib})
      list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy_if_different
           $<TARGET_FILE:Qt6::${lib}> ${folder}/)
    endif()
  endforeach()
  foreach(plugin_and_folder
          QWindowsIntegrationPlugin:platforms QWindowsVistaStylePlugin:styles
          QSchannelBackendPlugin:tls QSvgPlugin:imageformats QSvgIconPlugin:iconengines)
    string(REPLACE ":" ";" pair ${plugin_and_folder})
    list(GET pair 0 plugin)
    list(GET pair 1 sub)
    if(TARGET Qt6::${plugin})
      list(APPEND commands
           COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}/${sub}
           COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Qt6::${plugin}> ${folder}/${sub}/)
    endif()
  endforeach()
  foreach(prefix IN LISTS CMAKE_PREFIX_PATH)
    file(GLOB runtime "${prefix}/runtime/*.dll")
    foreach(file IN LISTS runtime)
      list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy_if_different ${file} ${folder}/)
    endforeach()
    if(EXISTS "${prefix}/ffmpeg/ffmpeg.exe")
      list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy_if_different
           "${prefix}/ffmpeg/ffmpeg.exe" ${folder}/)
    endif()
  endforeach()
  add_custom_target(windows_program_folder ALL ${commands}
    COMMENT "Laying out the Windows program folder" VERBATIM)
  foreach(target IN LISTS ARGN)
    add_dependencies(windows_program_folder ${target})
  endforeach()
endfunction()
