# zum_library(NAME SOURCES ... [DEPS ...]): a subsystem's static library, include root src/.
function(zum_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE zum_warnings)
endfunction()

# zum_test(NAME SOURCES ... [DEPS ...] [LABELS ...] [LOCKS ...] [SERIAL]): one GoogleTest
# program, every test case registered with ctest. LOCKS names resources (such as the fixed TCP
# port) that tests of different programs must not use at the same time. SERIAL runs each case
# with no other test beside it: for tests on the wall clock that need the machine's processors
# to keep up with a real-time stream, which a parallel test run would take from them.
function(zum_test name)
    cmake_parse_arguments(ARG "SERIAL" "" "SOURCES;DEPS;LABELS;LOCKS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main zum_warnings)
    set(props TIMEOUT 300)
    if(ARG_LABELS)
        # gtest_discover_tests flattens the property list, so a second label would be read as
        # the name of the next property (and the lock after it lost): one label per program.
        list(LENGTH ARG_LABELS label_count)
        if(label_count GREATER 1)
            message(FATAL_ERROR "zum_test(${name}): one label only, got ${ARG_LABELS}")
        endif()
        list(APPEND props LABELS "${ARG_LABELS}")
    endif()
    if(ARG_LOCKS)
        list(APPEND props RESOURCE_LOCK "${ARG_LOCKS}")
    endif()
    if(ARG_SERIAL)
        list(APPEND props RUN_SERIAL TRUE)
    endif()
    if(CMAKE_CROSSCOMPILING)
        # Windows programs run under Wine: one ctest test per program, so that listing the
        # cases does not start Wine at build time.
        add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
        set_tests_properties(${name} PROPERTIES ${props})
    else()
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
    endif()
endfunction()
