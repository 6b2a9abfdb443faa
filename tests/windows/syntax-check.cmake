# The Windows compile check: every .cpp under src/ is compiled for Windows
# with mingw-w64 (-fsyntax-only) against the headers this Linux build uses,
# so that the _WIN32/Q_OS_WIN branches are checked on every test run (a source
# is compiled again when it or what it includes has changed since it last
# passed). Nothing of it is linked or shipped.
#
# For each target of src/ this writes, into tests/windows/syntax/, the
# include folders and definitions the target compiles with here; a source
# that only the Windows build lists (e.g. the Authenticode check) gets the
# flags of the first target of its folder. syntax-check.sh maps them to
# Windows and runs the compiler.

set(TOVRA_SYNTAX_DIR ${CMAKE_CURRENT_BINARY_DIR}/syntax)
file(MAKE_DIRECTORY ${TOVRA_SYNTAX_DIR})

function(tovra_syntax_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    tovra_syntax_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()
tovra_syntax_targets(${CMAKE_SOURCE_DIR}/src TOVRA_SYNTAX_TARGETS)

set(src_root ${CMAKE_SOURCE_DIR}/src)
set(manifest "")
set(owned "")
set(folder_owner "")
foreach(target ${TOVRA_SYNTAX_TARGETS})
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
    continue()
  endif()
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(includes "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
  get_target_property(automoc ${target} AUTOMOC)
  if(automoc)
    # The moc output a source includes by name ("api.moc").
    list(APPEND includes "$<TARGET_PROPERTY:${target},BINARY_DIR>/${target}_autogen/include")
  endif()
  file(GENERATE OUTPUT ${TOVRA_SYNTAX_DIR}/${target}.includes
       CONTENT "$<JOIN:$<REMOVE_DUPLICATES:${includes}>,\n>\n" TARGET ${target})
  file(GENERATE OUTPUT ${TOVRA_SYNTAX_DIR}/${target}.defines
       CONTENT "$<JOIN:$<REMOVE_DUPLICATES:$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>>,\n>\n"
       TARGET ${target})
  foreach(source ${sources})
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE)
    cmake_path(IS_PREFIX src_root "${source}" in_tree)
    if(NOT in_tree OR source IN_LIST owned)
      continue()
    endif()
    list(APPEND owned ${source})
    string(APPEND manifest "${target} ${source}\n")
  endforeach()
  string(MAKE_C_IDENTIFIER "${source_dir}" key)
  if(NOT DEFINED folder_owner_${key})
    set(folder_owner_${key} ${target})
  endif()
endforeach()

# Sources that no target of this build lists: the Windows-only ones.
file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp)
foreach(source ${all_sources})
  if(source IN_LIST owned)
    continue()
  endif()
  cmake_path(GET source PARENT_PATH folder)
  string(MAKE_C_IDENTIFIER "${folder}" key)
  if(NOT DEFINED folder_owner_${key})
    message(FATAL_ERROR "Windows compile check: no target in the folder of ${source}")
  endif()
  string(APPEND manifest "${folder_owner_${key}} ${source}\n")
endforeach()
file(GENERATE OUTPUT ${TOVRA_SYNTAX_DIR}/sources.txt CONTENT "${manifest}")

# The compiler's own folders (glibc, libstdc++) must not reach the Windows
# compiler: the libraries installed there are offered through a folder of
# links to their header sets instead, below mingw-w64's own headers.
set(system_dirs ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES})
string(REPLACE ";" "\n" system_lines "${system_dirs}")
file(WRITE ${TOVRA_SYNTAX_DIR}/system-dirs.txt "${system_lines}\n")
set(deps_dir ${TOVRA_SYNTAX_DIR}/deps)
file(REMOVE_RECURSE ${deps_dir})
file(MAKE_DIRECTORY ${deps_dir})
# gRPC with protobuf and Abseil, nlohmann-json, simdjson, libssh, libqrencode, zlib.
foreach(name absl google grpc grpcpp grpc++ nlohmann simdjson.h libssh qrencode.h zlib.h zconf.h)
  foreach(dir ${system_dirs})
    if(EXISTS ${dir}/${name})
      file(CREATE_LINK ${dir}/${name} ${deps_dir}/${name} SYMBOLIC)
      break()
    endif()
  endforeach()
endforeach()

add_test(NAME tst_windows_syntax
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/syntax-check.sh ${TOVRA_MINGW_CXX} ${TOVRA_SYNTAX_DIR}
          ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/syntax-shim ${CMAKE_BINARY_DIR})
set_tests_properties(tst_windows_syntax PROPERTIES LABELS windows TIMEOUT 600 PROCESSORS 2)
