# _orvan_sources(OUT DIR PATTERNS...): files of DIR matching the patterns.
# _orvan_deps(OUT DEPS...): the dependencies, each checked to be a target (a misspelt or
# not yet built one stops the configure instead of vanishing from the link line). The
# keywords PUBLIC, PRIVATE and INTERFACE pass through, as do generator expressions and
# library files given by absolute path (as find modules hand them over).
macro(_orvan_sources out dir)
  set(_globs)
  foreach(pattern ${ARGN})
    list(APPEND _globs ${dir}/${pattern})
  endforeach()
  file(GLOB ${out} CONFIGURE_DEPENDS ${_globs})
endmacro()

function(_orvan_deps out user)
  set(deps)
  foreach(dep IN LISTS ARGN)
    if(dep MATCHES "^(PUBLIC|PRIVATE|INTERFACE)$" OR dep MATCHES "^\\$<" OR TARGET ${dep}
       OR (IS_ABSOLUTE "${dep}" AND EXISTS "${dep}"))
      list(APPEND deps ${dep})
    else()
      message(FATAL_ERROR "${user}: dependency '${dep}' is not a target. Check its spelling, and that "
                          "its package has sources and is defined before ${user}.")
    endif()
  endforeach()
  set(${out} ${deps} PARENT_SCOPE)
endfunction()

# orvan_library(TARGET PACKAGE DEPS...): a static library from src/orvan/PACKAGE/*.cpp.
# A package folder without sources yields no target. DEPS are public unless a PRIVATE
# keyword comes before them.
function(orvan_library target package)
  _orvan_sources(sources ${CMAKE_SOURCE_DIR}/src/orvan/${package} *.cpp *.h *.qrc)
  list(FILTER sources EXCLUDE REGEX "/outline_entry\\.(cpp|h)$")
  if(NOT sources)
    return()
  endif()
  _orvan_deps(deps ${target} ${ARGN})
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
  _orvan_deps(deps test_${package} ${ARGN})
  add_executable(test_${package} ${sources})
  target_link_libraries(test_${package} PRIVATE orvan_test_main ${deps})
  target_compile_definitions(test_${package} PRIVATE
    ORVAN_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/${package}/data")
  gtest_discover_tests(test_${package}
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    DISCOVERY_TIMEOUT 60)
endfunction()
