# No state at file scope and no function-static variable in src/ but the
# keyboard's signal pair: a run's state lives in its run value, handed
# down. Universal Ctags lists every variable outside a function and every
# static one inside; each must be a constant (constexpr, or const all the
# way down), or be one of the pair.
#
# cmake -DCTAGS=ctags -DSOURCES=src -P file_scope_check.cmake
foreach(name CTAGS SOURCES)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "file_scope_check: ${name} not given")
  endif()
endforeach()

# The signal pair: the run value a handler reaches, and its flag.
set(allowed "the_run host/linux/host_run.cc" "waiting host/linux/host_keyboard.cc")

execute_process(
  COMMAND ${CTAGS} -R --languages=C++ --kinds-c++=vl --fields=+nt --fields-c++=+{properties} -x
          "--_xformat=%N|%K|%F:%n|%{C++.properties}|%t|%C" .
  WORKING_DIRECTORY "${SOURCES}"
  RESULT_VARIABLE status
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR listing STREQUAL "")
  message(FATAL_ERROR "file_scope_check: ${CTAGS} listed nothing in ${SOURCES} (${status}): ${errors}")
endif()

# Lines as list items: a declaration's own semicolons must not split them.
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(mutable "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([^|]*)\\|([^|]*)\\|([^|]*)\\|([^|]*)\\|([^|]*)\\|(.*)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  set(kind "${CMAKE_MATCH_2}")
  set(place "${CMAKE_MATCH_3}")
  set(properties "${CMAKE_MATCH_4}")
  set(type "${CMAKE_MATCH_5}")
  set(text "${CMAKE_MATCH_6}")
  string(REGEX REPLACE "^typename:" "" type "${type}")
  if(kind STREQUAL "local" AND NOT ",${properties}," MATCHES ",static,")
    continue()  # an automatic variable
  endif()
  if(" ${text} " MATCHES "[^A-Za-z_]constexpr[^A-Za-z_]")
    continue()
  endif()
  # const itself (int, char[]) or a const pointer (char* const, (*const[])()).
  if(type MATCHES "const *(\\[[^]]*\\])?(\\)|$)" OR (type MATCHES "^const " AND NOT type MATCHES "\\*"))
    continue()
  endif()
  string(REGEX REPLACE "^\\./" "" file "${place}")
  string(REGEX REPLACE ":[0-9]+$" "" file "${file}")
  list(FIND allowed "${name} ${file}" at)
  if(at EQUAL -1)
    string(REGEX REPLACE "^\\./" "" where "${place}")
    list(APPEND mutable "  ${where}: ${name} (${type})")
  endif()
endforeach()
if(mutable)
  list(JOIN mutable "\n" said)
  message(FATAL_ERROR "mutable state outside a run value (only the signal pair may be):\n${said}")
endif()
