# Font configurations of the tests' own: the windows are measured against the families named here
# and nothing else the machine has, so a layout test comes out the same on every machine. "suite"
# holds the face the windows ask for first (scripts/packages installs it) with the fallback face;
# "wide" holds only the fallback, wider than the windows were drawn for, which they must fit. Each
# also has a fixed-width face, for the views of raw data.
function(ntsys_font_config name)
  set(accepted "")
  foreach(family ${ARGN})
    string(APPEND accepted
      "    <acceptfont><pattern><patelt name=\"family\"><string>${family}</string></patelt></pattern></acceptfont>\n")
  endforeach()
  list(GET ARGN 0 first_family)
  set(cache_dir ${CMAKE_BINARY_DIR}/fonts/cache)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/fonts.conf.in ${CMAKE_BINARY_DIR}/fonts/${name}.conf @ONLY)
endfunction()
ntsys_font_config(suite "Liberation Sans" "DejaVu Sans" "Liberation Mono" "DejaVu Sans Mono")
ntsys_font_config(wide "DejaVu Sans" "DejaVu Sans Mono")

# Every test runs on the offscreen window platform with the suite's fonts.
set(NTSYS_FONTCONFIG_FILE ${CMAKE_BINARY_DIR}/fonts/suite.conf)

# ntsys_add_test(NAME SOURCES file... [LIBRARIES lib...])
# A GoogleTest program whose tests are registered in CTest one by one; each runs in its own process,
# so a test that sets NTSYS_ROOT or starts a daemon never disturbs another.
function(ntsys_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ntsys_testing GTest::gtest GTest::gtest_main ${ARG_LIBRARIES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # Cases are named by their name generators alone, not by a dump of their parameter's bytes.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES TIMEOUT 300 LABELS ${name} ENVIRONMENT QT_QPA_PLATFORM=offscreen
    ENVIRONMENT_MODIFICATION FONTCONFIG_FILE=set:${NTSYS_FONTCONFIG_FILE})
endfunction()

# One run of a Qt Test program, with the given fonts and artefact folder and the extra variables.
function(ntsys_add_qt_test_run test program timeout fonts artefacts)
  add_test(NAME ${test} COMMAND ${program})
  set_tests_properties(${test} PROPERTIES TIMEOUT ${timeout} ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen;FONTCONFIG_FILE=${fonts};NTSYS_ARTEFACT_DIR=${artefacts};${ARGN}")
endfunction()

# ntsys_add_qt_test(NAME SOURCES file... [LIBRARIES lib...] [WIDE_FACE] [TIMEOUT seconds]
#                   [ENVIRONMENT var=value...])
# A Qt Test program with the shared main(), its class named by NTSYS_QT_TEST (qt_test.h), as one
# CTest test; with WIDE_FACE it runs a second time as NAME_wide_face with only the wide face
# installed. Pictures the tests take go to artefacts/, or artefacts/wide-face/.
function(ntsys_add_qt_test name)
  cmake_parse_arguments(ARG "WIDE_FACE" "TIMEOUT" "SOURCES;LIBRARIES;ENVIRONMENT" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ntsys_qt_test_main ${ARG_LIBRARIES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(artefacts ${CMAKE_BINARY_DIR}/artefacts)
  ntsys_add_qt_test_run(${name} ${name} ${ARG_TIMEOUT} ${NTSYS_FONTCONFIG_FILE} ${artefacts} ${ARG_ENVIRONMENT})
  if(ARG_WIDE_FACE)
    ntsys_add_qt_test_run(${name}_wide_face ${name} ${ARG_TIMEOUT} ${CMAKE_BINARY_DIR}/fonts/wide.conf
      ${artefacts}/wide-face ${ARG_ENVIRONMENT})
  endif()
endfunction()
