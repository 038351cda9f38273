# _orvan_sources(OUT DIR PATTERNS...): files of DIR matching the patterns.
# _orvan_deps(OUT DEPS...): the dependencies that exist (packages arrive one at a time).
macro(_orvan_sources out dir)
  set(_globs)
  foreach(pattern ${ARGN})
    list(APPEND _globs ${dir}/${pattern})
  endforeach()
  file(GLOB ${out} CONFIGURE_DEPENDS ${_globs})
endmacro()

function(_orvan_deps out)
  set(deps)
  foreach(dep IN LISTS ARGN)
    if(TARGET ${dep} OR dep MATCHES "::")
      list(APPEND deps ${dep})
    endif()
  endforeach()
  set(${out} ${deps} PARENT_SCOPE)
endfunction()

# orvan_library(TARGET PACKAGE DEPS...): a static library from src/orvan/PACKAGE/*.cpp.
# A package folder without sources yields no target.
function(orvan_library target package)
  _orvan_sources(sources ${CMAKE_SOURCE_DIR}/src/orvan/${package} *.cpp *.h *.qrc)
  list(FILTER sources EXCLUDE REGEX "/outline_entry\\.(cpp|h)$")
  if(NOT sources)
    return()
  endif()
  _orvan_deps(deps ${ARGN})
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${deps})
endfunction()

# orvan_test(PACKAGE DEPS...): one GoogleTest executable per package from tests/PACKAGE/*.cpp.
function(orvan_test package)
  _orvan_sources(sources ${CMAKE_SOURCE_DIR}/tests/${package} *.cpp *.h)
  if(NOT sources)
    return()
  endif()
  _orvan_deps(deps ${ARGN})
  add_executable(test_${package} ${sources})
  target_link_libraries(test_${package} PRIVATE orvan_test_main ${deps})
  target_compile_definitions(test_${package} PRIVATE
    ORVAN_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/${package}/data")
  gtest_discover_tests(test_${package}
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    DISCOVERY_TIMEOUT 60)
endfunction()
