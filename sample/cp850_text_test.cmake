# Checks cp850_text on small files: a text with accents, box drawing and line
# ends converts byte for byte; each refusal names the file, line and column
# and leaves the output as it was, with no temporary left behind.
# Run by CTest with -DCP850_TEXT=<tool> -DWORK_DIR=<scratch directory>.

cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(fail what)
  message(SEND_ERROR "${what}")
endfunction()

# Conversion: two-byte and three-byte UTF-8, a tab, an empty line, a last
# line without a line end.
file(WRITE ${WORK_DIR}/good.txt "Opção: á é ç ã Ç\n┌─┐ │ └─┘\n\n\tfim")
execute_process(COMMAND ${CP850_TEXT} ${WORK_DIR}/good.txt ${WORK_DIR}/good.out
                RESULT_VARIABLE status ERROR_VARIABLE errors)
set(expected "4f7087c66f3a20a02082208720c620800d0adac4bf20b320c0c4d90d0a0d0a0966696d")
if(NOT status EQUAL 0)
  fail("good.txt: status ${status}: ${errors}")
else()
  file(READ ${WORK_DIR}/good.out got HEX)
  if(NOT got STREQUAL expected)
    fail("good.txt converted to\n  ${got}\nexpected\n  ${expected}")
  endif()
endif()

# Each refusal: a name, the content, the part of the message that must
# follow the file name, then any options.
function(expect_refusal name content message_part)
  file(WRITE ${WORK_DIR}/${name}.txt "${content}")
  file(WRITE ${WORK_DIR}/${name}.out "old")
  execute_process(COMMAND ${CP850_TEXT} ${ARGN} ${WORK_DIR}/${name}.txt ${WORK_DIR}/${name}.out
                  RESULT_VARIABLE status ERROR_VARIABLE errors)
  string(FIND "${errors}" "${WORK_DIR}/${name}.txt${message_part}" found)
  if(status EQUAL 0)
    fail("${name}: accepted")
  elseif(found EQUAL -1)
    fail("${name}: message\n  ${errors}\ndoes not say\n  ${name}.txt${message_part}")
  endif()
  file(READ ${WORK_DIR}/${name}.out left)
  if(NOT left STREQUAL "old")
    fail("${name}: output overwritten")
  endif()
endfunction()

string(ASCII 195 40 malformed)  # A lead byte followed by no continuation.
string(ASCII 192 128 overlong)  # NUL in two bytes.
string(REPEAT "x" 80 eighty)
expect_refusal(euro "linha 1\nvale 3 €\n" ":2:8: U+20AC has no code page 850 byte")
expect_refusal(malformed "ok\nab${malformed}\n" ":2:3: malformed UTF-8")
expect_refusal(overlong "${overlong}\n" ":1:1: malformed UTF-8")
expect_refusal(crlf "um\r\ndois\r\n" ":1:3: carriage return")
expect_refusal(too_wide "${eighty}\n" ":1:80: line longer than 79 columns" --max-columns 79)

# The same wide line passes when the limit allows it.
execute_process(COMMAND ${CP850_TEXT} --max-columns 80 ${WORK_DIR}/too_wide.txt ${WORK_DIR}/wide.out
                RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  fail("too_wide.txt with --max-columns 80: ${errors}")
endif()

file(GLOB leftovers ${WORK_DIR}/*.out.*)
if(leftovers)
  fail("temporaries left behind: ${leftovers}")
endif()
