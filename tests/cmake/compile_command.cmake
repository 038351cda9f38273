# orvan_compile_command(COMMANDS SOURCE COMMAND_OUT DIRECTORY_OUT): the compile command of
# SOURCE from the compile_commands.json file COMMANDS, and the folder it runs in. Stops the
# script when the file holds none for SOURCE.
function(orvan_compile_command commands_file source command_out directory_out)
  file(READ ${commands_file} commands)
  string(JSON count LENGTH "${commands}")
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON file GET "${commands}" ${i} file)
    if(file STREQUAL source)
      string(JSON command GET "${commands}" ${i} command)
      string(JSON directory GET "${commands}" ${i} directory)
      set(${command_out} "${command}" PARENT_SCOPE)
      set(${directory_out} "${directory}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "no compile command for ${source} in ${commands_file}")
endfunction()
