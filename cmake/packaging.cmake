# Installation and the Debian package.
#
#   cmake --install build --prefix /usr/local    bin/checker, bin/checker-validator, bin/checker-cms, bin/checker-review, the man pages
#   (cd build && cpack)                          checker_<version>_<arch>.deb, installing to /usr

include(GNUInstallDirs)

# Who answers for the package: the Maintainer field and the changelog's
# signature. A jury that builds its own package names itself here.
set(CHECKER_PACKAGE_CONTACT "Contest jury <jury@example.org>" CACHE STRING
    "The package's maintainer, as \"Name <address>\"")

# Manual pages and the changelog go out compressed, as Debian keeps them;
# -n leaves out the name and time, so the same sources give the same files.
set(manual_pages checker checker-validator checker-cms)
if(TARGET checker-review)
    list(APPEND manual_pages checker-review)
endif()
set(compressed)
foreach(page IN LISTS manual_pages)
    set(plain ${CMAKE_BINARY_DIR}/man/${page}.1)
    add_custom_command(OUTPUT ${plain}.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/doc/${page}.1 ${plain}
        COMMAND gzip -9nf ${plain}
        DEPENDS ${PROJECT_SOURCE_DIR}/doc/${page}.1
        VERBATIM)
    list(APPEND compressed ${plain}.gz)
endforeach()
configure_file(cmake/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.gz
    COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/debian/changelog
    DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog
    VERBATIM)
add_custom_target(package_files ALL DEPENDS ${compressed} ${CMAKE_BINARY_DIR}/debian/changelog.gz)

# For those who judge on the host (ejudge's check_cmd, a package's copy);
# a problem package carries its own copy of the static program.
install(TARGETS checker checker-validator checker-cms RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET checker-review)
    install(TARGETS checker-review RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES cmake/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/checker)
install(FILES cmake/debian/lintian-overrides RENAME checker
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME checker)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The checker's authors")
set(CPACK_PACKAGE_CONTACT "${CHECKER_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "judge of one contest task, with an output-validator adapter")
# Debian's extended description: lines under 80 characters.
# CPack puts the summary before it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The checker compares a contestant's output with the jury's answer and ends
with a verdict: accepted, wrong answer, presentation error, partially correct
or a failure of the checking. It asks an operator at the terminal about dump
lines that differ.
.
checker-validator judges by the same rules in its own process as the output
validator of Kattis-format judges and DOMjudge (exit code 42 accepted, 43
rejected) and as an ejudge checker; checker-cms as the checker manager of a
CMS Batch task. With a decisions journal checker-validator decides the pairs
of lines the jury has decided and keeps the undecided ones, which
checker-review shows to the jury on a local web page.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies from the programs themselves: none for static ones, the C and
# C++ runtimes and cpp-httplib for checker-review.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
