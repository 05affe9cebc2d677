# The release for Windows juries: checker-windows-x86_64.zip, with
# checker.exe, the guide in both languages and the licence, in one folder.
#
#   (cd build-windows && cpack)
install(TARGETS checker RUNTIME DESTINATION .)
install(FILES README.md README.ru.md LICENSE DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME checker)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME checker-windows-x86_64)
include(CPack)
