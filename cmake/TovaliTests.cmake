# What WebEngine needs to run quietly in a test (as root under Xvfb: no sandbox), for every
# test that starts it: gui tests here, and whatever runs a window by another command.
set(TOVALI_WEBENGINE_TEST_ENV QTWEBENGINE_DISABLE_SANDBOX=1 QT_LOGGING_RULES=qt.webenginecontext=false)

# tovali_add_test(NAME <name> LABEL unit|e2e|gui SOURCES ... LIBS ... [TIMEOUT s] [ENV k=v ...] [NOASAN])
# One QtTest program per subject. GUI tests get the quiet WebEngine environment;
# ./test runs them under one xvfb-run. NOASAN (label noasan): what the test exercises is a
# script, a package or a peer in another language, so the sanitizer pass has nothing of ours
# to look at and skips it.
function(tovali_add_test)
  cmake_parse_arguments(T "NOASAN" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  tovali_use_pch(${T_NAME})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
  # Identical to what the fixtures library exports, so both may define them.
  target_compile_definitions(${T_NAME} PRIVATE
    TOVALI_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TOVALI_BINARY_DIR="${CMAKE_BINARY_DIR}"
    TOVALI_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set(env ${T_ENV})
  if(T_LABEL STREQUAL "gui")
    list(APPEND env ${TOVALI_WEBENGINE_TEST_ENV})
  endif()
  set(labels ${T_LABEL})
  if(T_NOASAN)
    list(APPEND labels noasan)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT})
  if(env)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${env}")
  endif()
endfunction()
