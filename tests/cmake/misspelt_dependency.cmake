# Run by ctest in script mode (no targets exist here): keywords and library files pass,
# and a misspelt dependency stops the configure with a message naming it.
include(${ORVAN_SOURCE_DIR}/cmake/orvan.cmake)
_orvan_deps(deps orvan_gui PUBLIC PRIVATE ${CMAKE_COMMAND})
message(STATUS "passed through: ${deps}")
_orvan_deps(deps orvan_gui orvan_widgest)
message(STATUS "the misspelt dependency went through: ${deps}")
