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

# tovra_add_native_module(<name> OWNER <library> OPTION <option> PREFIX <macro prefix>
#                         SOURCES <files...> LIBS <targets...>)
# A module beside the executable (in the run folder), loaded on first use by
# the loader in <library>: it exports one entry and needs nothing from the
# executable. The loader sees <prefix>_FILE (the module's file name) and
# <prefix>_BUILD_DIR (the run folder, for programs of the build tree; empty
# on Windows). With <option> OFF the sources are linked into <library> instead and
# the loader sees <prefix>_STATIC.
function(tovra_add_native_module NAME)
  cmake_parse_arguments(M "" "OWNER;OPTION;PREFIX" "SOURCES;LIBS" ${ARGN})
  if(${M_OPTION})
    add_library(${NAME} MODULE ${M_SOURCES})
    set_target_properties(${NAME} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY "${TOVRA_RUN_DIR}"
      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_include_directories(${NAME} PRIVATE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${NAME} PRIVATE ${M_LIBS})
    if(NOT WIN32 AND NOT APPLE)
      # One exported symbol; nothing of the linked-in archives leaks out.
      target_link_options(${NAME} PRIVATE -Wl,--no-undefined -Wl,--exclude-libs,ALL)
    endif()
    add_dependencies(${M_OWNER} ${NAME})
    # No build-folder fallback on Windows: an empty <prefix>_BUILD_DIR.
    set(build_dir "${TOVRA_RUN_DIR}")
    if(WIN32)
      set(build_dir "")
    endif()
    target_compile_definitions(${M_OWNER} PRIVATE ${M_PREFIX}_FILE="$<TARGET_FILE_NAME:${NAME}>"
                                                  ${M_PREFIX}_BUILD_DIR="${build_dir}")
  else()
    target_sources(${M_OWNER} PRIVATE ${M_SOURCES})
    target_link_libraries(${M_OWNER} PRIVATE ${M_LIBS})
    target_compile_definitions(${M_OWNER} PRIVATE ${M_PREFIX}_STATIC ${M_PREFIX}_FILE="" ${M_PREFIX}_BUILD_DIR="")
  endif()
endfunction()
