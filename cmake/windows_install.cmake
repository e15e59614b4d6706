# The Windows program as it is installed (cmake --install): veltrano.exe with
# web_ui/ and assets/ beside it, the DLLs it loads, and Tcl/Tk's script
# libraries in lib/, where the program points Tcl (app/tk/tcl.cpp).
install(TARGETS veltrano RUNTIME DESTINATION .)
# MSVC's runtime (vcruntime140, msvcp140, ...) goes beside the program, so
# that it starts on a PC without the Visual C++ Redistributable; the
# dependency walk below leaves out what lies in System32 on the build PC.
if(MSVC)
  set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION .)
  set(CMAKE_INSTALL_UCRT_LIBRARIES OFF)  # part of Windows 10 and later
  include(InstallRequiredSystemLibraries)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/web_ui/ DESTINATION web_ui)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/packaging/assets/ DESTINATION assets)

# Tcl/Tk's distributions keep their script libraries (tcl8.6, tk8.6, and
# tcl8 with the modules) beside their import libraries.
get_filename_component(tcl_library_folder ${TCL_LIBRARY} DIRECTORY)
foreach(folder tcl8.6 tk8.6 tcl8)
  if(NOT EXISTS ${tcl_library_folder}/${folder})
    message(FATAL_ERROR "${tcl_library_folder}/${folder} not found: the installed program needs Tcl/Tk's libraries")
  endif()
  install(DIRECTORY ${tcl_library_folder}/${folder} DESTINATION lib)
endforeach()

# Where the DLLs it imports are found: the bin/ folders of the library
# prefixes (vcpkg's, the cross build's) and of Tcl/Tk, and mingw-w64's
# runtime folder. What is found nowhere is the system's own.
set(runtime_folders ${tcl_library_folder}/../bin)
foreach(prefix IN LISTS CMAKE_PREFIX_PATH CMAKE_FIND_ROOT_PATH)
  list(APPEND runtime_folders ${prefix}/bin ${prefix}/lib)
endforeach()
if(MINGW)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll OUTPUT_VARIABLE mingw_runtime
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(mingw_runtime ${mingw_runtime} DIRECTORY)
  list(APPEND runtime_folders ${mingw_runtime})
endif()
if(CMAKE_CROSSCOMPILING)
  set(dependency_tool "set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND ${CMAKE_OBJDUMP})")
endif()
install(CODE "
  ${dependency_tool}
  file(GET_RUNTIME_DEPENDENCIES
    EXECUTABLES \$<TARGET_FILE:veltrano>
    RESOLVED_DEPENDENCIES_VAR veltrano_dlls
    UNRESOLVED_DEPENDENCIES_VAR veltrano_system_dlls
    DIRECTORIES ${runtime_folders}
    PRE_EXCLUDE_REGEXES [[^api-ms-]] [[^ext-ms-]]
    POST_EXCLUDE_REGEXES [[.*[/\\\\][Ss][Yy][Ss][Tt][Ee][Mm]32[/\\\\].*]])
  file(INSTALL \${veltrano_dlls} DESTINATION \${CMAKE_INSTALL_PREFIX})
")
