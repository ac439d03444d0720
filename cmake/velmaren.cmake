# velmaren_subsystem(NAME DEPENDS ...): one static library per folder of src/, built from every
# .cpp in it, so a subsystem compiles and tests on its own and a new file needs no list edit.
function(velmaren_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(target vm_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPENDS})
    target_compile_definitions(${target} PUBLIC VELMAREN_BUNDLE_ID="${VELMAREN_BUNDLE_ID}")
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPENDS})
    target_compile_definitions(${target} INTERFACE VELMAREN_BUNDLE_ID="${VELMAREN_BUNDLE_ID}")
  endif()
endfunction()

# velmaren_tests(LABEL label LIBS ... [WITHOUT_SUPPORT_LIBRARY]): one test program per
# *_test.cpp of the current folder, each test registered with CTest under the given label. Tests
# of the lowest modules take only the header helpers of tests/support, so that they link
# nothing above their own module.
function(velmaren_tests)
  cmake_parse_arguments(ARG "WITHOUT_SUPPORT_LIBRARY" "LABEL" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  foreach(test_source ${tests})
    get_filename_component(test_name ${test_source} NAME_WE)
    set(target ${ARG_LABEL}_${test_name})
    add_executable(${target} ${test_source})
    if(ARG_WITHOUT_SUPPORT_LIBRARY)
      target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
      target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
    else()
      target_link_libraries(${target} PRIVATE ${ARG_LIBS} vm_test_support GTest::gmock GTest::gtest_main)
    endif()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS ${ARG_LABEL}
                         DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()
