# The Windows program: the real Setup API, an embedded manifest and version
# resource, and a runtime linked in statically so that kdma_rw.exe runs on
# its own. Included from src/CMakeLists.txt on Windows builds (MinGW-w64 or
# MSVC).
enable_language(RC)

target_link_libraries(kdma_core PUBLIC setupapi)

if(MINGW)
  # C99 printf family from the MinGW runtime, whatever the include order:
  # %llu, %zu and %f print as they do on Linux, not as the system msvcrt.dll
  # would have them.
  target_compile_definitions(kdma_core PUBLIC __USE_MINGW_ANSI_STDIO=1)
  target_link_options(kdma_rw PRIVATE -static)
  # The optimised builds ship: without symbols and the debug sections of the
  # static runtime the .exe is about a fifth of its size.
  target_link_options(kdma_rw PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
endif()
if(MSVC)
  # fopen and friends are the tool's plain C file streams.
  target_compile_definitions(kdma_core PUBLIC _CRT_SECURE_NO_WARNINGS)
  set_property(TARGET kdma_core kdma_rw PROPERTY
    MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
  # The manifest comes from the resource script below, so the linker must
  # not generate a second one.
  target_link_options(kdma_rw PRIVATE /MANIFEST:NO)
endif()

set(KDMA_MANIFEST_FILE ${CMAKE_CURRENT_LIST_DIR}/kdma_rw.manifest)
configure_file(${CMAKE_CURRENT_LIST_DIR}/kdma_rw.rc.in ${CMAKE_CURRENT_BINARY_DIR}/kdma_rw.rc @ONLY)
target_sources(kdma_rw PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/kdma_rw.rc)
set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/kdma_rw.rc APPEND PROPERTY
  OBJECT_DEPENDS ${KDMA_MANIFEST_FILE})

# cmake --install / cpack: a zip with the program, the README and the
# licence.
install(TARGETS kdma_rw RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME kdma_rw-${PROJECT_VERSION}-win64)
include(CPack)
