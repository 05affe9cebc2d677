# The decisions journal on a MariaDB server, through Debian's libmariadb-dev.
# Built where the journal file is (CHECKER_DECISIONS) and the client library
# is found; its tests start a server of their own and skip without one.
set(CHECKER_MARIADB OFF)
if(CHECKER_DECISIONS AND PkgConfig_FOUND)
    pkg_check_modules(CHECKER_MARIADB_CLIENT QUIET IMPORTED_TARGET libmariadb)
    find_package(OpenSSL QUIET COMPONENTS Crypto)
    if(CHECKER_MARIADB_CLIENT_FOUND AND OpenSSL_FOUND)
        set(CHECKER_MARIADB ON)
    endif()
endif()
if(NOT CHECKER_MARIADB)
    if(CHECKER_DECISIONS)
        message(STATUS "No MariaDB client library (apt-get install libmariadb-dev): decisions=mariadb:// is refused")
    endif()
    return()
endif()

add_library(checker_mariadb_journal STATIC journal/mariadb.cpp)
target_link_libraries(checker_mariadb_journal PUBLIC checker_decisions PkgConfig::CHECKER_MARIADB_CLIENT OpenSSL::Crypto)

if(CHECKER_TESTS AND TARGET checker_test_support)
    add_library(checker_mariadb_test_support STATIC
        tests/support/mariadb_server.cpp
        tests/support/judging_machines.cpp)
    target_link_libraries(checker_mariadb_test_support PUBLIC checker_test_support PkgConfig::CHECKER_MARIADB_CLIENT)
    foreach(name mariadb_journal_test)
        add_executable(${name} tests/mariadb/${name}.cpp)
        target_link_libraries(${name} PRIVATE checker_mariadb_journal checker_mariadb_test_support GTest::gtest_main)
        add_test(NAME ${name} COMMAND ${name})
        set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300
            ENVIRONMENT "CHECKER_BINARY=$<TARGET_FILE:checker>")
    endforeach()
endif()
