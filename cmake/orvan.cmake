# orvan_library(TARGET PACKAGE DEPS...): a static library from src/orvan/PACKAGE/*.cpp.
# A package folder without sources yields no target, so packages can arrive one at a time.
function(orvan_library target package)
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/src/orvan/${package}/*.cpp
       ${CMAKE_SOURCE_DIR}/src/orvan/${package}/*.h
       ${CMAKE_SOURCE_DIR}/src/orvan/${package}/*.qrc)
  list(FILTER sources EXCLUDE REGEX "/outline_entry\\.(cpp|h)$")
  if(NOT sources)
    return()
  endif()
  set(deps)
  foreach(dep IN LISTS ARGN)
    if(TARGET ${dep} OR dep MATCHES "::")
      list(APPEND deps ${dep})
    endif()
  endforeach()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${deps})
endfunction()

# orvan_test(PACKAGE DEPS...): one GoogleTest executable per package from tests/PACKAGE/*.cpp.
function(orvan_test package)
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/tests/${package}/*.cpp
       ${CMAKE_SOURCE_DIR}/tests/${package}/*.h)
  if(NOT sources)
    return()
  endif()
  set(deps)
  foreach(dep IN LISTS ARGN)
    if(TARGET ${dep} OR dep MATCHES "::")
      list(APPEND deps ${dep})
    endif()
  endforeach()
  add_executable(test_${package} ${sources})
  target_link_libraries(test_${package} PRIVATE orvan_test_main ${deps})
  target_compile_definitions(test_${package} PRIVATE
    ORVAN_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/${package}/data")
  gtest_discover_tests(test_${package}
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    DISCOVERY_TIMEOUT 60)
endfunction()
