# What makes a build quicker without changing what it builds: a faster
# linker, and a compiler cache that every clone on the machine shares.
# Included by the main project and by the projects it builds beside itself
# (the Windows program, the fuzzers).
get_filename_component(veltrano_source_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# Where caches that outlive a build folder are kept: the compiler cache and
# the cross-built Windows libraries (scripts/windows-third-party.sh). The
# environment variable VELTRANO_CACHE_DIR names another folder.
if(NOT "$ENV{VELTRANO_CACHE_DIR}" STREQUAL "")
  set(veltrano_default_cache_dir "$ENV{VELTRANO_CACHE_DIR}")
elseif(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(veltrano_default_cache_dir "$ENV{XDG_CACHE_HOME}/veltrano")
else()
  set(veltrano_default_cache_dir "$ENV{HOME}/.cache/veltrano")
endif()
set(VELTRANO_CACHE_DIR "${veltrano_default_cache_dir}" CACHE PATH
    "Caches kept outside the build folder: the compiler cache and the cross-built Windows libraries")

# mold links the debug test programs (every library, with full debug
# information) in a fraction of ld.bfd's time; lld where mold is missing,
# and for mingw-w64, which mold cannot link for.
option(VELTRANO_FAST_LINKER "Link with mold or lld when the compiler can use them" ON)
if(VELTRANO_FAST_LINKER AND NOT MSVC)
  include(CheckLinkerFlag)
  if(WIN32)
    set(veltrano_linkers lld)
  else()
    set(veltrano_linkers mold lld)
  endif()
  foreach(linker IN LISTS veltrano_linkers)
    check_linker_flag(CXX -fuse-ld=${linker} VELTRANO_LINKER_${linker})
    if(VELTRANO_LINKER_${linker})
      add_link_options(-fuse-ld=${linker})
      break()
    endif()
  endforeach()
endif()

# The caches in VELTRANO_CACHE_DIR, off unless asked for (scripts/test.sh
# asks): the cross-built Windows libraries (cmake/windows_check.cmake) and
# ccache, with every path under the source folder made relative and the
# debug information's folders mapped to it, so that a clone in another
# folder finds the entries an earlier clone left.
option(VELTRANO_BUILD_CACHE "Keep a compiler cache and the cross-built Windows libraries in VELTRANO_CACHE_DIR" OFF)
if(VELTRANO_BUILD_CACHE AND NOT MSVC)
  find_program(VELTRANO_CCACHE ccache)
  find_program(VELTRANO_ENV env)
  if(NOT VELTRANO_CCACHE OR NOT VELTRANO_ENV)
    message(FATAL_ERROR "VELTRANO_BUILD_CACHE needs ccache (scripts/setup-debian.sh installs it)")
  endif()
  # Depend mode: a miss costs the compile alone, with no extra preprocessor
  # run (the compiles write their dependency files anyway). pch_defines and
  # time_macros: what ccache needs to cache compiles that use a precompiled
  # header (the tests'); nothing here uses __DATE__ or __TIME__.
  set(VELTRANO_CCACHE_LAUNCHER
      ${VELTRANO_ENV} CCACHE_DIR=${VELTRANO_CACHE_DIR}/ccache CCACHE_BASEDIR=${veltrano_source_root}
      CCACHE_NOHASHDIR=true CCACHE_DEPEND=true CCACHE_SLOPPINESS=pch_defines,time_macros CCACHE_MAXSIZE=12G
      ${VELTRANO_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${VELTRANO_CCACHE_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${VELTRANO_CCACHE_LAUNCHER})
  # Debug information names the sources relative to the source folder
  # (a debugger started there finds them), the same in every clone.
  add_compile_options(-fdebug-prefix-map=${veltrano_source_root}=.)
endif()
