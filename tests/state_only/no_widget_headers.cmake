# Fails unless compile_commands.json holds a compile command for SOURCE and that command
# has no QtWidgets include directory.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/compile_command.cmake)
orvan_compile_command(${COMMANDS} ${SOURCE} found directory)
if(found MATCHES "QtWidgets")
  message(FATAL_ERROR "the state-only program is compiled with a QtWidgets include path:\n${found}")
endif()
message(STATUS "compiled without widget headers: ${found}")
