# The decisions journal on a MariaDB server, through Debian's libmariadb-dev.
# Built where the journal file is (CHECKER_DECISIONS) and the client library
# is found; its tests start a server of their own and skip without one.
if(CHECKER_DECISIONS)
    target_sources(checker_decisions PRIVATE journal/networkfs.cpp)
    if(CHECKER_TESTS AND TARGET checker_test_support)
        add_executable(networkfs_test tests/mariadb/networkfs_test.cpp)
        target_link_libraries(networkfs_test PRIVATE checker_decisions GTest::gtest_main)
        add_test(NAME networkfs_test COMMAND networkfs_test)
    endif()
endif()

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

# Part of the decisions library. checker-validator is then linked dynamically:
# Debian's libmariadb.a links statically only with warnings that getaddrinfo,
# getpwuid and dlopen need this very glibc's shared libraries at run time, and
# the client's authentication plugins (ed25519, caching_sha2_password,
# sha256_password) exist only as shared objects, which a static program
# cannot load.
target_sources(checker_decisions PRIVATE journal/mariadb.cpp)
target_compile_definitions(checker_decisions PUBLIC CHECKER_WITH_MARIADB)
target_link_libraries(checker_decisions PUBLIC PkgConfig::CHECKER_MARIADB_CLIENT OpenSSL::Crypto)
get_target_property(validator_link_options checker-validator LINK_OPTIONS)
if(validator_link_options)
    list(REMOVE_ITEM validator_link_options -static)
    set_target_properties(checker-validator PROPERTIES LINK_OPTIONS "${validator_link_options}")
endif()

if(CHECKER_TESTS AND TARGET checker_test_support)
    add_library(checker_mariadb_test_support STATIC
        tests/support/mariadb_server.cpp
        tests/support/judging_machines.cpp)
    target_link_libraries(checker_mariadb_test_support PUBLIC checker_test_support PkgConfig::CHECKER_MARIADB_CLIENT)
    foreach(name mariadb_journal_test contest_test)
        add_executable(${name} tests/mariadb/${name}.cpp)
        target_link_libraries(${name} PRIVATE checker_decisions checker_mariadb_test_support GTest::gtest_main)
        add_dependencies(${name} checker-validator checker)
        add_test(NAME ${name} COMMAND ${name})
        set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300
            ENVIRONMENT "CHECKER_BINARY=$<TARGET_FILE:checker>")
    endforeach()
    if(CHECKER_REVIEW)
        target_link_libraries(contest_test PRIVATE PkgConfig::CHECKER_HTTPLIB)
        target_compile_definitions(contest_test PRIVATE CHECKER_REVIEW_BUILT)
        add_dependencies(contest_test checker-review)
    endif()
endif()
