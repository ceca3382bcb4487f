# The Windows programs, kdma_rw.exe and kdma_perf.exe on the real Setup API,
# and kdma_sim.exe, the simulated card to try both on: an embedded manifest
# and version resource each, and a runtime linked in statically so that
# each .exe runs on its own. Included from src/CMakeLists.txt on Windows builds
# (MinGW-w64 or MSVC).
enable_language(RC)

set(KDMA_PROGRAMS kdma_rw kdma_sim)
if(KDMA_PERF_BUILT)
  list(APPEND KDMA_PROGRAMS kdma_perf)
endif()
set(KDMA_DESCRIPTION_kdma_rw "kdma_rw: PCIe DMA card bring-up and test tool")
set(KDMA_DESCRIPTION_kdma_perf "kdma_perf: where the throughput of a PCIe DMA channel goes")
set(KDMA_DESCRIPTION_kdma_sim "kdma_sim: a simulated card to try kdma_rw and kdma_perf on")

# Who makes the programs, as the licence names them: its copyright line, and
# the holder in it.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE KDMA_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright \\(c\\) [0-9, -]+ " "" KDMA_COMPANY "${KDMA_COPYRIGHT}")
if(NOT KDMA_COPYRIGHT OR KDMA_COMPANY STREQUAL KDMA_COPYRIGHT)
  message(FATAL_ERROR "LICENSE has no line \"Copyright (c) <year> <holder>\"")
endif()

if(MINGW)
  # C99 printf family from the MinGW runtime, whatever the include order:
  # %llu, %zu and %f print as they do on Linux, not as the system msvcrt.dll
  # would have them.
  target_compile_definitions(kdma_core PUBLIC __USE_MINGW_ANSI_STDIO=1)
  target_compile_definitions(kdma_report PUBLIC __USE_MINGW_ANSI_STDIO=1)
  foreach(program ${KDMA_PROGRAMS})
    target_link_options(${program} PRIVATE -static)
    # The optimised builds ship: without symbols and the debug sections of
    # the static runtime an .exe is about a fifth of its size.
    target_link_options(${program} PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
  endforeach()
endif()
if(MSVC)
  # fopen and friends are the tool's plain C file streams.
  target_compile_definitions(kdma_core PUBLIC _CRT_SECURE_NO_WARNINGS)
  target_compile_definitions(kdma_report PUBLIC _CRT_SECURE_NO_WARNINGS)
  set_property(TARGET kdma_core kdma_report kdma_backend_sim kdma_backend_win32 kdma_platform
               ${KDMA_PROGRAMS} PROPERTY
    MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
  if(KDMA_PERF_BUILT)
    set_property(TARGET kdma_perf_tool PROPERTY
      MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
  endif()
  foreach(program ${KDMA_PROGRAMS})
    # The manifest comes from the resource script below, so the linker must
    # not generate a second one.
    target_link_options(${program} PRIVATE /MANIFEST:NO)
  endforeach()
endif()

set(KDMA_MANIFEST_FILE ${CMAKE_CURRENT_LIST_DIR}/kdma_rw.manifest)
foreach(program ${KDMA_PROGRAMS})
  set(KDMA_PROGRAM ${program})
  set(KDMA_PROGRAM_DESCRIPTION "${KDMA_DESCRIPTION_${program}}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/program.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${program}.rc
                 @ONLY)
  target_sources(${program} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${program}.rc)
  set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/${program}.rc APPEND PROPERTY
    OBJECT_DEPENDS ${KDMA_MANIFEST_FILE})
endforeach()

# cmake --install / cpack: a zip with the programs, the README of their
# user and the licence, as .txt files with CR LF line ends, which every
# Windows editor opens.
configure_file(${CMAKE_CURRENT_LIST_DIR}/README.txt.in ${CMAKE_CURRENT_BINARY_DIR}/README.txt @ONLY
               NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt @ONLY
               NEWLINE_STYLE CRLF)
install(TARGETS ${KDMA_PROGRAMS} RUNTIME DESTINATION .)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt
        DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME kdma_rw-${PROJECT_VERSION}-win64)
include(CPack)
