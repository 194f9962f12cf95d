# One source of a unit, copied to a scratch folder with one more include
# line, checked with the very command the build compiles it with (from
# compile_commands.json): with an include from a floor above or beside the
# unit it must fail for want of that header, with one from below it must
# build. The copy as it stands must build first, so a failure says the
# include alone is refused.
#
# cmake -DCOMMANDS=compile_commands.json -DSOURCE=src/kelo_fs/file_io.cc
#       -DHEADER=host/host.h -DEXPECT=refused|builds -DSCRATCH=dir -P floor_check.cmake
foreach(name COMMANDS SOURCE HEADER EXPECT SCRATCH)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "floor_check: ${name} not given")
  endif()
endforeach()

file(READ "${COMMANDS}" commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
set(command "")
foreach(index RANGE ${last})
  string(JSON file GET "${commands}" ${index} file)
  if(file STREQUAL SOURCE)
    string(JSON command GET "${commands}" ${index} command)
    string(JSON directory GET "${commands}" ${index} directory)
    break()
  endif()
endforeach()
if(command STREQUAL "")
  message(FATAL_ERROR "${SOURCE}: not among the build's commands in ${COMMANDS}")
endif()

# Only what the compiler needs to see the includes: no object is written.
separate_arguments(arguments UNIX_COMMAND "${command}")
get_filename_component(source_name "${SOURCE}" NAME)
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
set(copy "${SCRATCH}/${source_name}")

function(check_copy extra result_variable output_variable)
  file(READ "${SOURCE}" text)
  file(WRITE "${copy}" "${extra}${text}")
  set(checked "")
  set(skip_next FALSE)
  foreach(argument IN LISTS arguments)
    if(skip_next)
      set(skip_next FALSE)
    elseif(argument STREQUAL "-o" OR argument STREQUAL "-c")
      set(skip_next TRUE)
    else()
      list(APPEND checked "${argument}")
    endif()
  endforeach()
  execute_process(COMMAND ${checked} -fsyntax-only "${copy}" WORKING_DIRECTORY "${directory}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${result_variable} "${result}" PARENT_SCOPE)
  set(${output_variable} "${output}" PARENT_SCOPE)
endfunction()

check_copy("" result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${SOURCE}: the scratch copy does not build as it stands:\n${output}")
endif()

check_copy("#include \"${HEADER}\"\n" result output)
if(EXPECT STREQUAL "builds")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${SOURCE}: an include of ${HEADER}, from below, does not build:\n${output}")
  endif()
elseif(result EQUAL 0)
  message(FATAL_ERROR "${SOURCE}: an include of ${HEADER} builds, though it is not below this unit")
elseif(NOT output MATCHES "${HEADER}: No such file or directory|'${HEADER}' file not found")
  message(FATAL_ERROR "${SOURCE}: an include of ${HEADER} fails, but not for want of it:\n${output}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
