# _orvan_sources(OUT DIR PATTERNS...): files of DIR matching the patterns.
# _orvan_deps(OUT DEPS...): the dependencies, each checked to be a target (a misspelt or
# not yet built one stops the configure instead of vanishing from the link line). The
# keywords PUBLIC, PRIVATE and INTERFACE pass through, as do generator expressions, linker
# flags, library files given by absolute path (as find modules hand them over) and plain
# names of system libraries that the linker can find (m, dl).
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
    if(dep MATCHES "^(PUBLIC|PRIVATE|INTERFACE)$" OR dep MATCHES "^(\\$<|-)" OR TARGET ${dep}
       OR (IS_ABSOLUTE "${dep}" AND EXISTS "${dep}"))
      list(APPEND deps ${dep})
      continue()
    endif()
    if(NOT dep MATCHES "::|/")
      find_library(_orvan_system_${dep} ${dep})
    endif()
    if(_orvan_system_${dep})
      list(APPEND deps ${dep})
    else()
      message(FATAL_ERROR "${user}: dependency '${dep}' is not a target. Check its spelling, and that "
                          "its package has sources and is defined before ${user}.")
    endif()
  endforeach()
  set(${out} ${deps} PARENT_SCOPE)
endfunction()

# orvan_library(TARGET PACKAGE [EXCLUDE stem...] [PUBLIC deps...] [PRIVATE deps...]
#               [TORCH header...]): a static library from src/orvan/PACKAGE/*.cpp with its
# headers and resources. EXCLUDE leaves out the files of those stems (they build in a
# library of their own). PUBLIC lists what the package's headers use, PRIVATE what only
# its sources use. TORCH links LibTorch and precompiles the given headers. A package
# without sources stops the configure.
function(orvan_library target package)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "EXCLUDE;PUBLIC;PRIVATE;TORCH")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${target}: '${arg_UNPARSED_ARGUMENTS}' must follow PUBLIC or PRIVATE")
  endif()
  set(dir ${CMAKE_SOURCE_DIR}/src/orvan/${package})
  _orvan_sources(sources ${dir} *.cpp *.h *.qrc)
  foreach(stem IN LISTS arg_EXCLUDE)
    if(NOT EXISTS ${dir}/${stem}.cpp)
      message(FATAL_ERROR "${target}: excluded file ${dir}/${stem}.cpp does not exist")
    endif()
    list(FILTER sources EXCLUDE REGEX "/${stem}\\.(cpp|h)$")
  endforeach()
  if(NOT sources)
    message(FATAL_ERROR "${target}: no sources in ${dir}")
  endif()
  _orvan_deps(deps ${target} PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${target} ${deps})
  if(arg_TORCH)
    orvan_use_torch(${target} ${arg_TORCH})
  endif()
endfunction()

# orvan_test(PACKAGE DEPS... [OWN_MAIN | WORKER_MAIN] [TORCH header...] [SCREENSHOTS case variable...]):
# one GoogleTest executable per package from tests/PACKAGE/*.cpp, linked with DEPS (which
# come first). A package without sources stops the configure.
# OWN_MAIN: the package brings its own main instead of the shared one (the launcher makes
# its own QApplication; programs that spawn themselves as workers hand a worker its job
# before anything else).
# WORKER_MAIN: the shared main of such worker programs (tests/common/worker_test_main.cpp).
# TORCH: links LibTorch and precompiles the given headers.
# SCREENSHOTS: pairs of a test case (Suite.Name) and the environment variable that names
# its picture. Those cases grab the screen, so each runs on an X server of its own (xcb,
# not offscreen) and leaves ORVAN_SCREENSHOT_DIR/<case>.png; run by hand, the variable
# chooses another path. A skip fails them: here the variable is always set.
function(orvan_test package)
  cmake_parse_arguments(PARSE_ARGV 1 arg "OWN_MAIN;WORKER_MAIN" "" "TORCH;SCREENSHOTS")
  set(target test_${package})
  _orvan_sources(sources ${CMAKE_SOURCE_DIR}/tests/${package} *.cpp *.h)
  if(NOT sources)
    message(FATAL_ERROR "${target}: no sources in ${CMAKE_SOURCE_DIR}/tests/${package}")
  endif()
  _orvan_deps(deps ${target} ${arg_UNPARSED_ARGUMENTS})
  if(arg_WORKER_MAIN)
    list(APPEND sources ${CMAKE_SOURCE_DIR}/tests/common/worker_test_main.cpp)
  endif()
  add_executable(${target} ${sources})
  if(arg_OWN_MAIN OR arg_WORKER_MAIN)
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(${target} PRIVATE GTest::gtest Qt6::Widgets Qt6::Test ${deps})
  else()
    target_link_libraries(${target} PRIVATE orvan_test_main ${deps})
  endif()
  target_compile_definitions(${target} PRIVATE
    ORVAN_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/${package}/data")
  if(arg_TORCH)
    orvan_use_torch(${target} ${arg_TORCH})
  endif()

  set(shots ${arg_SCREENSHOTS})
  set(shot_cases)
  while(shots)
    list(POP_FRONT shots case variable)
    if(NOT variable)
      message(FATAL_ERROR "${target}: screenshot case ${case} names no variable")
    endif()
    list(APPEND shot_cases ${case})
    add_test(NAME ${case}
             COMMAND ${ORVAN_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
                     $<TARGET_FILE:${target}> --gtest_filter=${case})
    set_tests_properties(${case} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=xcb;${variable}=${ORVAN_SCREENSHOT_DIR}/${case}.png"
      # xvfb-run -a takes the first display without a lock file: one start at a time.
      RESOURCE_LOCK orvan_xvfb_display
      FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\]|\\[==========\\] 0 tests from")
    if(ORVAN_SANITIZE)
      # libxkbcommon-x11 hands strndup a buffer with no NUL within its bound, which strict
      # string checks take for an overflow.
      set_property(TEST ${case} PROPERTY ENVIRONMENT_MODIFICATION
                   "ASAN_OPTIONS=string_append::strict_string_checks=0")
    endif()
  endwhile()
  set(discovery)
  if(shot_cases)
    list(JOIN shot_cases ":" excluded)
    set(discovery TEST_FILTER "-${excluded}")
  endif()
  gtest_discover_tests(${target} ${discovery}
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    DISCOVERY_TIMEOUT 60)
endfunction()
