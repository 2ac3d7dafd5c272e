# The Windows build (MinGW-w64 cross-build from Debian, cmake/mingw-w64.cmake,
# dependencies from scripts/windows-deps.sh). The libraries Debian gives as
# packages come from the dependency prefix; header-only ones get targets of
# the names the Linux build uses, so the targets below stay the same.
set(PLOVEX_WIN_PREFIX "$ENV{PLOVEX_WIN_PREFIX}" CACHE PATH "The Windows dependency prefix (scripts/windows-deps.sh)")
if(NOT EXISTS "${PLOVEX_WIN_PREFIX}/.complete")
  message(FATAL_ERROR "No Windows dependency prefix: run scripts/windows-deps.sh and set PLOVEX_WIN_PREFIX")
endif()
list(PREPEND CMAKE_PREFIX_PATH "${PLOVEX_WIN_PREFIX}")
set(ENV{PKG_CONFIG_LIBDIR} "${PLOVEX_WIN_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
# Qt's build tools (moc, uic, rcc) are Debian's own, for the machine building.
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")

# Windows 10 API level, wide-character Windows calls, no min/max macros.
target_compile_definitions(plovex_options INTERFACE
  _WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
# The MinGW runtime DLLs (libstdc++, libgcc, winpthreads) go beside the
# programs: Qt's DLLs need them anyway, and one copy serves all.

add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
set_target_properties(PkgConfig::HTTPLIB PROPERTIES
  INTERFACE_LINK_LIBRARIES "${PLOVEX_WIN_PREFIX}/lib/libcpp-httplib.a;ws2_32;crypt32")
add_library(spdlog::spdlog INTERFACE IMPORTED)
set_target_properties(spdlog::spdlog PROPERTIES
  INTERFACE_COMPILE_DEFINITIONS "SPDLOG_FMT_EXTERNAL;FMT_HEADER_ONLY")
set(spdlog_FOUND TRUE)

# The Qt DLLs, plugins and libcurl beside the programs in the build folder,
# as the installer lays them out: the programs and tests run from here.
set(PLOVEX_WIN_RUNTIME
  ${PLOVEX_WIN_PREFIX}/bin/Qt6Core.dll ${PLOVEX_WIN_PREFIX}/bin/Qt6Gui.dll ${PLOVEX_WIN_PREFIX}/bin/Qt6Widgets.dll
  ${PLOVEX_WIN_PREFIX}/bin/libcurl.dll ${PLOVEX_WIN_PREFIX}/bin/libstdc++-6.dll
  ${PLOVEX_WIN_PREFIX}/bin/libgcc_s_seh-1.dll ${PLOVEX_WIN_PREFIX}/bin/libwinpthread-1.dll)
set(PLOVEX_WIN_PLUGINS platforms/qwindows.dll platforms/qoffscreen.dll styles/qwindowsvistastyle.dll)

add_custom_target(plovex_win_runtime ALL
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PLOVEX_WIN_RUNTIME} ${CMAKE_BINARY_DIR}
  COMMENT "Qt, libcurl and the MinGW runtime beside the programs")
foreach(plugin IN LISTS PLOVEX_WIN_PLUGINS)
  get_filename_component(folder ${plugin} DIRECTORY)
  add_custom_command(TARGET plovex_win_runtime POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/${folder}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PLOVEX_WIN_PREFIX}/plugins/${plugin} ${CMAKE_BINARY_DIR}/${folder})
endforeach()

# Qt's own Chinese texts (file dialogs, standard buttons), looked for in
# translations\ beside the program. The file is data of the same Qt version,
# taken from Debian's qt6-translations-l10n.
set(PLOVEX_WIN_QT_TRANSLATION /usr/share/qt6/translations/qtbase_zh_CN.qm)
if(EXISTS ${PLOVEX_WIN_QT_TRANSLATION})
  add_custom_command(TARGET plovex_win_runtime POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/translations
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PLOVEX_WIN_QT_TRANSLATION} ${CMAKE_BINARY_DIR}/translations)
else()
  message(WARNING "${PLOVEX_WIN_QT_TRANSLATION} is missing (qt6-translations-l10n): Qt's dialogs stay English")
endif()
