# Installation and the Debian package.
#
#   cmake --install build --prefix /usr/local    bin/checker, bin/checker-validator, bin/checker-review, the man pages
#   (cd build && cpack -G DEB)                   checker_<version>_<arch>.deb, installing to /usr

include(GNUInstallDirs)

install(TARGETS checker checker-validator RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES doc/checker.1 doc/checker-validator.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The review page of the decisions journal, where the build has it (not in a
# cross build).
if(TARGET checker-review)
    install(TARGETS checker-review RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES doc/checker-review.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_NAME checker)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The jury")
set(CPACK_PACKAGE_CONTACT "The jury <jury@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Checker of one contest task, with an output-validator adapter for judges")
set(CPACK_PACKAGE_DESCRIPTION
    "checker compares a contestant's output with the jury's answer and ends with a verdict: \
accepted, wrong answer, presentation error, partially correct or a failure of the checking. \
checker-validator runs it as an output validator (exit code 42 accepted, 43 rejected); \
with a decisions journal it answers the checker's questions itself and keeps the undecided \
pairs of lines, which checker-review shows to the jury on a local web page.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies from the programs themselves: none for static ones, the C and
# C++ runtimes for a dynamic build.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
