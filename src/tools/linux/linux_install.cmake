# The programs installed as a Linux tool: cmake --install puts them in
# bin/, their man pages in share/man/man1/, their bash completion in
# share/bash-completion/completions/, and the README, an example udev rule
# and the licence in share/doc/kdma-rw/; cpack -G DEB makes a Debian package
# of the same files. Included from src/CMakeLists.txt on Linux.
include(GNUInstallDirs)

set(KDMA_LINUX_PROGRAMS kdma_rw kdma_sim)
if(KDMA_PERF_BUILT)
  list(APPEND KDMA_LINUX_PROGRAMS kdma_perf)
endif()
set(KDMA_SUMMARY_kdma_rw "read, write and test the nodes of a PCIe DMA card")
set(KDMA_SUMMARY_kdma_perf "where the throughput of a PCIe DMA channel goes, and tests of the card")
set(KDMA_SUMMARY_kdma_sim "run kdma_rw or kdma_perf on a simulated PCIe DMA card")
set(KDMA_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/kdma-rw)

install(TARGETS ${KDMA_LINUX_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Man pages, made from each program's own help when it is built (man_page.cmake)
# and compressed as Debian's policy has them. A cross build cannot run the
# programs: no pages there.
find_program(KDMA_GZIP gzip)
if(CMAKE_CROSSCOMPILING OR NOT KDMA_GZIP)
  message(STATUS "man pages not made (a cross build, or no gzip)")
else()
  set(KDMA_MAN_DIR ${CMAKE_BINARY_DIR}/man)
  set(KDMA_MAN_PAGES "")
  foreach(program ${KDMA_LINUX_PROGRAMS})
    set(commands OFF)
    if(program STREQUAL "kdma_perf")
      set(commands ON)
    endif()
    set(page ${KDMA_MAN_DIR}/${program}.1)
    add_custom_command(
      OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> -DNAME=${program}
              "-DSUMMARY=${KDMA_SUMMARY_${program}}"
              -DSECTIONS=${CMAKE_CURRENT_LIST_DIR}/${program}.sections
              -DCOMMANDS=${commands} -DVERSION=${PROJECT_VERSION} -DOUTPUT=${page}
              -P ${CMAKE_CURRENT_LIST_DIR}/man_page.cmake
      COMMAND ${KDMA_GZIP} -9nf ${page}
      DEPENDS ${program} ${CMAKE_CURRENT_LIST_DIR}/man_page.cmake
              ${CMAKE_CURRENT_LIST_DIR}/${program}.sections
      COMMENT "Man page of ${program}, from its help"
      VERBATIM)
    list(APPEND KDMA_MAN_PAGES ${page}.gz)
  endforeach()
  add_custom_target(kdma_man_pages ALL DEPENDS ${KDMA_MAN_PAGES})
  install(FILES ${KDMA_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# One completion file, under each program's name.
foreach(program ${KDMA_LINUX_PROGRAMS})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/kdma.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program})
endforeach()

# Debian's documentation folder holds the licence as copyright and a
# changelog, both of which its package checks ask for.
if(KDMA_GZIP)
  set(KDMA_CHANGELOG ${CMAKE_BINARY_DIR}/doc/changelog)
  add_custom_command(
    OUTPUT ${KDMA_CHANGELOG}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/changelog ${KDMA_CHANGELOG}
    COMMAND ${KDMA_GZIP} -9nf ${KDMA_CHANGELOG}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog
    VERBATIM)
  add_custom_target(kdma_changelog ALL DEPENDS ${KDMA_CHANGELOG}.gz)
  install(FILES ${KDMA_CHANGELOG}.gz DESTINATION ${KDMA_DOC_DIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_LIST_DIR}/60-kdma.rules
        DESTINATION ${KDMA_DOC_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${KDMA_DOC_DIR} RENAME copyright)

# The Debian package: cpack -G DEB in the build folder.
set(KDMA_PACKAGE_MAINTAINER "The kdma_rw developers <kdma-rw@example.org>"
    CACHE STRING "The Debian package's maintainer, name and address")
set(CPACK_PACKAGE_NAME kdma-rw)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KDMA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KDMA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bring-up and test tools for PCIe DMA cards")
# The synopsis is the summary above; this, the long description after it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "kdma_rw reads and writes bytes at an offset of any node of a PCIe DMA\n"
    "card's driver, moves test data both ways, verifies a card-to-host\n"
    "loopback stream and measures sustained throughput. kdma_perf sweeps\n"
    "transfer sizes and fits the per-request cost and bandwidth, runs\n"
    "channels side by side with latency percentiles, tests memory, loopback\n"
    "and the card's health, and writes JSON, CSV, SVG, JUnit, logs and\n"
    "Prometheus metrics. kdma_sim runs both on a simulated card.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries it needs, as the shared-library tools find them in the
# programs (dpkg-shlibdeps, Debian package dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
