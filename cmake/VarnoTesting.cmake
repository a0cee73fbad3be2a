# varno_add_test(<name>
#     SOURCES <files...>
#     [LIBRARIES <targets...>]
#     [MAIN gtest|core|gui|widgets]   # which main(): plain GoogleTest, or one that
#                                     # first creates a Qt application object
#     [XVFB]                          # run under a private Xvfb server
#     [PER_KERNEL_TABLE]              # also once per slower Rfx7 kernel table
#     [SHARDS <n>]                    # as n ctest entries, <name>_shard_1 ...
#                                     # <name>_shard_<n>, each running every
#                                     # n-th case (GoogleTest's sharding)
#     [LABELS <labels...>]
#     [TIMEOUT <seconds>]             # default 120, for each entry
#     [ENVIRONMENT <VAR=value...>])
#
# Every test gets the label "all"; gui/widgets tests run on the offscreen
# platform unless XVFB is given. A program of many slow cases is sharded
# rather than given a longer time: on a loaded machine each entry stays well
# within its time, and the entries run side by side.
find_package(GTest REQUIRED)

include(VarnoTestEnvironment)

# The ctest entry `entry` running `command`, or `shards` of them (entry_shard_1
# ...), each running every shards-th case; the rest of the arguments are
# further test properties.
function(varno_add_test_entries entry command labels env shards)
    if(NOT shards)
        add_test(NAME ${entry} COMMAND ${command})
        set_tests_properties(${entry} PROPERTIES LABELS "${labels}" ENVIRONMENT "${env}" ${ARGN})
        return()
    endif()
    foreach(shard RANGE 1 ${shards})
        math(EXPR index "${shard} - 1")
        add_test(NAME ${entry}_shard_${shard} COMMAND ${command})
        set_tests_properties(${entry}_shard_${shard} PROPERTIES
            LABELS "${labels}"
            ENVIRONMENT "${env};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}"
            ${ARGN})
    endforeach()
endfunction()

function(varno_add_test name)
    cmake_parse_arguments(T "XVFB;PER_KERNEL_TABLE" "MAIN;TIMEOUT;SHARDS" "SOURCES;LIBRARIES;LABELS;ENVIRONMENT" ${ARGN})
    if(NOT T_MAIN)
        set(T_MAIN gtest)
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBRARIES} GTest::gtest GTest::gmock)
    if(T_MAIN STREQUAL "gtest")
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
    else()
        target_link_libraries(${name} PRIVATE varno_test_main_${T_MAIN})
    endif()

    set(command $<TARGET_FILE:${name}>)
    set(env ${VARNO_TEST_ENVIRONMENT} ${T_ENVIRONMENT})
    if(T_XVFB)
        set(command ${PROJECT_SOURCE_DIR}/scripts/with-xvfb ${command})
        list(APPEND T_LABELS xvfb)
    elseif(T_MAIN STREQUAL "gui" OR T_MAIN STREQUAL "widgets")
        list(APPEND env QT_QPA_PLATFORM=offscreen)
    endif()
    varno_add_test_entries(${name} "${command}" "all;${T_LABELS}" "${env}" "${T_SHARDS}" TIMEOUT ${T_TIMEOUT})

    # The decoder runs the fastest kernel table the CPU has; these runs force
    # the slower ones, so that every table is covered end to end on any
    # machine. A table the CPU lacks makes its run a skip.
    if(T_PER_KERNEL_TABLE)
        foreach(table reference sse2)
            varno_add_test_entries(${name}_kernels_${table} "${command}" "all;kernels;${T_LABELS}"
                "${env};VARNO_RFX7_KERNELS=${table}" "${T_SHARDS}"
                TIMEOUT ${T_TIMEOUT}
                SKIP_REGULAR_EXPRESSION "is not a table of Rfx7 kernels this CPU runs")
        endforeach()
    endif()
endfunction()
