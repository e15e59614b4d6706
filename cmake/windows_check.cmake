# The Windows side, checked from Linux: a mingw-w64 cross build of the real
# backend and the modules on top of it, run under Wine as one CTest test.
option(VELTRANO_WINDOWS_CROSS_CHECK "Cross-build the Windows backend and run its check under Wine" ON)
if(NOT VELTRANO_WINDOWS_CROSS_CHECK OR WIN32)
  return()
endif()

find_program(VELTRANO_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(VELTRANO_WINE wine)
if(NOT VELTRANO_MINGW_CXX OR NOT VELTRANO_WINE)
  message(FATAL_ERROR "The Windows check needs g++-mingw-w64-x86-64-posix and wine (scripts/setup-debian.sh "
                      "installs them), or -DVELTRANO_WINDOWS_CROSS_CHECK=OFF")
endif()

include(ExternalProject)
set(windows_dir ${CMAKE_BINARY_DIR}/windows)
set(wine_env WINEPREFIX=${windows_dir}/wineprefix WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=")
ExternalProject_Add(windows_check
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${windows_dir}
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
    -DCMAKE_BUILD_TYPE=Release
    -DVELTRANO_WINDOWS_CHECK=ON
    -DVELTRANO_BUILD_TESTS=OFF
    -DVELTRANO_BUILD_BENCH=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} -E env ${wine_env} ${CMAKE_COMMAND} --build ${windows_dir} --parallel 2
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON)

# Both share one Wine prefix, and the script ends its server: one at a time.
add_test(NAME windows.wine_check
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/wine-check.sh ${windows_dir} wine_check)
add_test(NAME windows.wine_copy_check
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/wine-check.sh ${windows_dir} copy_check)
set_tests_properties(windows.wine_check windows.wine_copy_check PROPERTIES TIMEOUT 900 LABELS wine
                     RESOURCE_LOCK wineprefix)
