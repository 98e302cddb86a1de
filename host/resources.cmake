# Icons, the window icon's pixels, the Windows resource script and the Linux desktop files.
#
# Included from host/CMakeLists.txt after zra_host is defined. Defines:
#   ZRA_ICON_DIR           folder of the committed icons
#   ZRA_ICON_FILES         32x32.png 128x128.png 128x128@2x.png icon.ico, full paths, in that order
#   ZRA_WINDOWS_RC         the resource script
#   zra_version            an interface library whose include folder holds zra_version.h, the
#                          project's version for the script and its tests
#   zra_windows_resources  on Windows, the object library of the compiled script; link it into
#                          the executable
#   ZRA_WINDOW_ICON_SOURCE the generated source that defines zra::kWindowIconRgba (added to zra_host)
# and, off Windows, install rules (component "desktop") for the .desktop file, the hicolor icons
# and the MIME types.
#
# Run as a script (cmake -DIN=... -DOUT=... -P resources.cmake) it writes IN's bytes as the array.

if(CMAKE_SCRIPT_MODE_FILE)
  file(SIZE "${IN}" size)
  if(NOT size EQUAL 4096)
    message(FATAL_ERROR "${IN}: ${size} bytes, want 4096 (32 by 32 RGBA)")
  endif()
  file(READ "${IN}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Sixteen bytes a line keeps the generated file readable in a debugger.
  string(REPEAT "0x..," 16 line)
  string(REGEX REPLACE "(${line})" "\\1\n  " bytes "${bytes}")
  string(STRIP "${bytes}" bytes)
  file(WRITE "${OUT}.tmp"
    "// Generated from ${IN}; do not edit.\n"
    "#include \"window_icon.h\"\n\n"
    "namespace zra {\n\n"
    "const std::uint8_t kWindowIconRgba[4096] = {\n  ${bytes}\n};\n\n"
    "}  // namespace zra\n")
  file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUT}.tmp")
  return()
endif()

set(ZRA_ICON_DIR "${CMAKE_CURRENT_LIST_DIR}/icons")
set(ZRA_ICON_FILES
  "${ZRA_ICON_DIR}/32x32.png"
  "${ZRA_ICON_DIR}/128x128.png"
  "${ZRA_ICON_DIR}/128x128@2x.png"
  "${ZRA_ICON_DIR}/icon.ico"
)
set(ZRA_WINDOWS_RC "${CMAKE_CURRENT_LIST_DIR}/windows/zra-player.rc")
configure_file("${CMAKE_CURRENT_LIST_DIR}/windows/zra_version.h.in" generated/windows/zra_version.h @ONLY)
add_library(zra_version INTERFACE)
target_include_directories(zra_version INTERFACE "${CMAKE_CURRENT_BINARY_DIR}/generated/windows")
if(WIN32)
  enable_language(RC)
  # The compiled resources, for every executable that carries them.
  add_library(zra_windows_resources OBJECT "${ZRA_WINDOWS_RC}")
  target_link_libraries(zra_windows_resources PRIVATE zra_version)
endif()
# windres does not see the .ico and manifest through the .rc's own dependencies.
set_source_files_properties("${ZRA_WINDOWS_RC}" PROPERTIES OBJECT_DEPENDS
  "${ZRA_ICON_DIR}/icon.ico;${CMAKE_CURRENT_LIST_DIR}/windows/zra-player.manifest")

set(ZRA_WINDOW_ICON_SOURCE "${CMAKE_CURRENT_BINARY_DIR}/generated/window_icon_data.cpp")
add_custom_command(
  OUTPUT "${ZRA_WINDOW_ICON_SOURCE}"
  COMMAND "${CMAKE_COMMAND}" "-DIN=${ZRA_ICON_DIR}/32x32.rgba" "-DOUT=${ZRA_WINDOW_ICON_SOURCE}"
          -P "${CMAKE_CURRENT_LIST_FILE}"
  DEPENDS "${ZRA_ICON_DIR}/32x32.rgba" "${CMAKE_CURRENT_LIST_FILE}"
  COMMENT "Embedding the window icon"
  VERBATIM
)
target_sources(zra_host PRIVATE "${ZRA_WINDOW_ICON_SOURCE}" "${CMAKE_CURRENT_LIST_DIR}/src/window_icon.h")

if(NOT WIN32)
  include(GNUInstallDirs)
  # The .desktop file names this icon; each size goes where the hicolor theme looks for it.
  set(ZRA_ICON_NAME zra-player)
  install(FILES "${CMAKE_CURRENT_LIST_DIR}/linux/zra-player.desktop"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/applications" COMPONENT desktop)
  install(FILES "${CMAKE_CURRENT_LIST_DIR}/linux/zra-player.xml"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/mime/packages" COMPONENT desktop)
  foreach(pair "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
    list(GET pair 0 file)
    list(GET pair 1 dir)
    install(FILES "${ZRA_ICON_DIR}/${file}" RENAME "${ZRA_ICON_NAME}.png"
      DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${dir}/apps" COMPONENT desktop)
  endforeach()
endif()
