# `cmake --install` into an empty prefix puts the diskette image under
# share/teclins/ and its three files under share/teclins/kit/, each byte for
# byte as built, the program executable, and the read-me as written (UTF-8)
# in share/doc/teclins/LEIAME.txt. Run by CTest with -DBUILD_DIR,
# -DWORK_DIR, -DDISKETTE_IMAGE, -DKIT_DIR and -DLEIAME_SOURCE.

cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${output}${errors}")
endif()

set(share ${WORK_DIR}/share/teclins)
set(expected ${share}/diskette.img ${DISKETTE_IMAGE}
             ${share}/kit/TECLINS ${KIT_DIR}/TECLINS
             ${share}/kit/TECLINS.PAK ${KIT_DIR}/TECLINS.PAK
             ${share}/kit/LEIAME ${KIT_DIR}/LEIAME
             ${WORK_DIR}/share/doc/teclins/LEIAME.txt ${LEIAME_SOURCE})
set(wrong "")
while(expected)
  list(POP_FRONT expected installed built)
  if(NOT EXISTS ${installed})
    string(APPEND wrong "missing: ${installed}\n")
    continue()
  endif()
  file(SHA256 ${installed} installed_sum)
  file(SHA256 ${built} built_sum)
  if(NOT installed_sum STREQUAL built_sum)
    string(APPEND wrong "differs from ${built}: ${installed}\n")
  endif()
endwhile()
execute_process(COMMAND test -x ${share}/kit/TECLINS RESULT_VARIABLE not_executable)
if(NOT not_executable EQUAL 0)
  string(APPEND wrong "not executable: ${share}/kit/TECLINS\n")
endif()
file(GLOB_RECURSE shared RELATIVE ${share} ${share}/*)
list(SORT shared)
if(NOT shared STREQUAL "diskette.img;kit/LEIAME;kit/TECLINS;kit/TECLINS.PAK")
  string(APPEND wrong "share/teclins holds: ${shared}\n")
endif()
file(GLOB documents RELATIVE ${WORK_DIR}/share/doc/teclins ${WORK_DIR}/share/doc/teclins/LEIAME*)
if(NOT documents STREQUAL "LEIAME.txt")
  string(APPEND wrong "share/doc/teclins holds read-mes: ${documents}\n")
endif()
if(wrong)
  message(FATAL_ERROR "${wrong}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
