# The Windows side, checked from Linux: a mingw-w64 cross build of the
# program, laid out as installed, and of the check programs, run under Wine
# as CTest tests.
option(VELTRANO_WINDOWS_CROSS_CHECK "Cross-build the Windows program and run its checks under Wine" ON)
if(NOT VELTRANO_WINDOWS_CROSS_CHECK OR WIN32)
  return()
endif()

find_program(VELTRANO_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(VELTRANO_WINE wine)
if(NOT VELTRANO_MINGW_CXX OR NOT VELTRANO_WINE)
  message(FATAL_ERROR "The Windows check needs g++-mingw-w64-x86-64-posix and wine (scripts/setup-debian.sh "
                      "installs them), or -DVELTRANO_WINDOWS_CROSS_CHECK=OFF")
endif()

# The libraries with no mingw package, cross-built from Debian's sources
# once per build folder (a change to the scripts builds them again), or
# taken from the build cache, where an earlier build of the same scripts,
# sources and compilers left them.
set(third_party_dir ${CMAKE_BINARY_DIR}/windows-third-party)
set(third_party_prefix ${third_party_dir}/prefix)
set(third_party_cache)
if(VELTRANO_BUILD_CACHE)
  set(third_party_cache ${VELTRANO_CACHE_DIR}/windows-third-party)
endif()
add_custom_command(
  OUTPUT ${third_party_prefix}/.built
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/windows-third-party.sh ${third_party_dir} 2 ${third_party_cache}
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/windows-third-party.sh ${PROJECT_SOURCE_DIR}/scripts/debian-sources.sh
          ${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
  COMMENT "Cross-building Tcl/Tk, libzip and libcurl for Windows from Debian's sources"
  USES_TERMINAL
  VERBATIM)
add_custom_target(windows_third_party DEPENDS ${third_party_prefix}/.built)

include(ExternalProject)
set(windows_dir ${CMAKE_BINARY_DIR}/windows)
# The program as installed, and the check programs.
set(windows_install_dir ${windows_dir}/Veltrano)
set(wine_env WINEPREFIX=${windows_dir}/wineprefix WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=")
ExternalProject_Add(windows_check
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${windows_dir}
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
    -DVELTRANO_MINGW_PREFIXES=${third_party_prefix}
    -DCMAKE_BUILD_TYPE=Release
    # Built for the checks under Wine: -O1 keeps CI's compile short.
    "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG"
    "-DCMAKE_C_FLAGS_RELEASE=-O1 -DNDEBUG"
    -DCMAKE_INSTALL_PREFIX=${windows_install_dir}
    -DVELTRANO_WINDOWS_CHECK=ON
    -DVELTRANO_RELEASE_BUILD=ON
    -DVELTRANO_BUILD_TESTS=OFF
    -DVELTRANO_BUILD_BENCH=OFF
    -DVELTRANO_BUILD_CACHE=${VELTRANO_BUILD_CACHE}
    -DVELTRANO_CACHE_DIR=${VELTRANO_CACHE_DIR}
    -DVELTRANO_FAST_LINKER=${VELTRANO_FAST_LINKER}
    -DTCL_INCLUDE_PATH=${third_party_prefix}/include
    -DTK_INCLUDE_PATH=${third_party_prefix}/include
    -DTCL_LIBRARY=${third_party_prefix}/lib/libtcl86.dll.a
    -DTK_LIBRARY=${third_party_prefix}/lib/libtk86.dll.a
    -DTCL_TCLSH=${third_party_prefix}/bin/tclsh86.exe
    -DTK_WISH=${third_party_prefix}/bin/wish86.exe
  BUILD_COMMAND ${CMAKE_COMMAND} -E env ${wine_env} ${CMAKE_COMMAND} --build ${windows_dir} --parallel 2
  BUILD_ALWAYS ON
  INSTALL_COMMAND ${CMAKE_COMMAND} --install ${windows_dir}
  DEPENDS windows_third_party
  USES_TERMINAL_BUILD ON)

# The checks that share the headless prefix (its script ends its server)
# run one at a time.
add_test(NAME windows.wine_check
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/wine-check.sh ${windows_dir} wine_check)
add_test(NAME windows.wine_copy_check
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/wine-check.sh ${windows_dir} copy_check)
add_test(NAME windows.wine_package_check
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/wine-package-check.sh ${windows_dir} ${windows_install_dir})
set_tests_properties(windows.wine_check windows.wine_copy_check windows.wine_package_check PROPERTIES
                     TIMEOUT 900 LABELS wine RESOURCE_LOCK wineprefix)
# Started among the first (tests/CMakeLists.txt says why): about their
# seconds on an idle machine.
set_tests_properties(windows.wine_check PROPERTIES COST 40)
set_tests_properties(windows.wine_copy_check windows.wine_package_check PROPERTIES COST 10)
# The desktop window in Wine's X11 driver on a virtual display of its own,
# driven by a user's keys; its screenshots go to the build folder.
add_test(NAME windows.wine_tk_copy_check
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh python3 ${PROJECT_SOURCE_DIR}/tests/windows/tk_copy_check.py
          --windows ${windows_dir} --installed ${windows_install_dir} --screenshots ${CMAKE_BINARY_DIR}/screenshots)
set_tests_properties(windows.wine_tk_copy_check PROPERTIES TIMEOUT 900 LABELS wine COST 70)
