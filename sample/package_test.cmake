# Checks the built package: plain ustar headers only (no pax or GNU extension
# entries, which a strict unpacker may not know), regular files only, the
# listed members in order, and each member's bytes equal to its source.
# Run by CTest with -DPACKAGE=<TECLINS.PAK> -DSOURCE_DIR=<sample/package>
# -DMEMBERS=<member;...>.

cmake_minimum_required(VERSION 3.25)

# The text of a zero-padded header field, read as hex: file(READ) without HEX
# does not keep such fields byte for byte.
function(read_field offset length out)
  file(READ ${PACKAGE} hex OFFSET ${offset} LIMIT ${length} HEX)
  string(REGEX REPLACE "(00)+$" "" hex "${hex}")
  set(text "")
  string(LENGTH "${hex}" hex_length)
  set(at 0)
  while(at LESS hex_length)
    string(SUBSTRING "${hex}" ${at} 2 byte)
    math(EXPR code "0x${byte}")
    string(ASCII ${code} char)
    string(APPEND text "${char}")
    math(EXPR at "${at} + 2")
  endwhile()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

file(SIZE ${PACKAGE} package_size)
set(offset 0)
set(found "")
while(offset LESS package_size)
  file(READ ${PACKAGE} header OFFSET ${offset} LIMIT 512 HEX)
  if(header MATCHES "^0+$")  # The end-of-archive blocks.
    break()
  endif()
  read_field(${offset} 100 name)
  math(EXPR at "${offset} + 124")
  read_field(${at} 11 size_text)
  math(EXPR at "${offset} + 156")
  read_field(${at} 1 type)
  math(EXPR at "${offset} + 257")
  file(READ ${PACKAGE} magic OFFSET ${at} LIMIT 8 HEX)
  if(NOT magic STREQUAL "7573746172003030")  # "ustar\0" "00"
    message(FATAL_ERROR "${name}: not a ustar header (magic ${magic})")
  endif()
  if(NOT type STREQUAL "0")
    message(FATAL_ERROR "${name}: entry of type '${type}', not a regular file")
  endif()
  set(size 0)
  foreach(digit_at RANGE 0 20)  # Octal to decimal, digit by digit.
    string(SUBSTRING "${size_text}" ${digit_at} 1 digit)
    if(digit STREQUAL "")
      break()
    endif()
    math(EXPR size "${size} * 8 + ${digit}")
  endforeach()
  math(EXPR data_at "${offset} + 512")
  if(size GREATER 0)
    file(READ ${PACKAGE} data OFFSET ${data_at} LIMIT ${size} HEX)
  else()
    set(data "")
  endif()
  file(READ ${SOURCE_DIR}/${name} source HEX)
  if(NOT data STREQUAL source)
    message(FATAL_ERROR "${name}: content differs from ${SOURCE_DIR}/${name}")
  endif()
  list(APPEND found "${name}")
  math(EXPR offset "${data_at} + (${size} + 511) / 512 * 512")
endwhile()

if(NOT found STREQUAL MEMBERS)
  message(FATAL_ERROR "members\n  ${found}\nexpected\n  ${MEMBERS}")
endif()
