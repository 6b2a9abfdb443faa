# Helpers shared by every subsystem's CMakeLists.txt.

# tovra_add_test(NAME <name> LABEL <subsystem> SOURCES <files...> LIBS <targets...> [TIMEOUT <s>])
# Builds a Qt Test executable and registers it with CTest under the subsystem's label.
# Tests run with the run folder known to them through TOVRA_RUN_DIR.
function(tovra_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test tovra_testsupport ${T_LIBS})
  target_compile_definitions(${T_NAME} PRIVATE TOVRA_RUN_DIR="${TOVRA_RUN_DIR}"
                                               TOVRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT}
                       ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
