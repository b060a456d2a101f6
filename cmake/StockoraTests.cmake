# One test program per folder below a tests/ directory (support/ is a library),
# so each area's tests build and run on their own; ctest runs every case apart.
function(stockora_test_folders tests_dir prefix)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB areas LIST_DIRECTORIES true RELATIVE ${tests_dir} ${tests_dir}/*)
  foreach(area IN LISTS areas)
    if(NOT IS_DIRECTORY ${tests_dir}/${area} OR area STREQUAL "support" OR area STREQUAL "fuzz"
       OR area STREQUAL "stress")
      continue()
    endif()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${tests_dir}/${area}/*.cpp)
    if(NOT sources)
      continue()
    endif()
    set(target ${prefix}_${area}_tests)
    add_executable(${target} ${sources})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS})
    # Parameterised cases are named by their name generators; the printed
    # parameter values would put raw bytes and addresses into the names.
    gtest_discover_tests(${target}
      NO_PRETTY_VALUES
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()
