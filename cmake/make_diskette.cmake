# Makes the keyboard-support diskette: the folder KIT_DIR with TECLINS (the
# program, stripped), TECLINS.PAK and LEIAME, and IMAGE, a 1.44 MB FAT12
# image holding the same three files under those 8.3 names. Run by the target
# diskette with -P; every input is passed in with -D.

foreach(input TECLINS PACKAGE LEIAME KIT_DIR IMAGE MFORMAT MCOPY)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "make_diskette.cmake: -D${input}=... is missing")
  endif()
endforeach()

# One fixed moment for every time stamp on the diskette (the package's own):
# mtools stamps what it writes with SOURCE_DATE_EPOCH, in local time, so the
# same files give the same image.
set(diskette_epoch 776952000)  # 1994-08-15 12:00:00 UTC
set(ENV{SOURCE_DATE_EPOCH} ${diskette_epoch})
set(ENV{TZ} UTC)
set(ENV{MTOOLSRC} /dev/null)  # No configuration of the user's may change the image.
set(ENV{MTOOLS_NO_VFAT} 1)    # 8.3 entries only, as a Kelo system writes them.

file(REMOVE_RECURSE ${KIT_DIR})
file(REMOVE ${IMAGE})
file(MAKE_DIRECTORY ${KIT_DIR})

if(STRIP)
  execute_process(COMMAND ${STRIP} -o ${KIT_DIR}/TECLINS ${TECLINS} COMMAND_ERROR_IS_FATAL ANY)
else()
  file(COPY_FILE ${TECLINS} ${KIT_DIR}/TECLINS)
endif()
file(CHMOD ${KIT_DIR}/TECLINS
     PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(COPY_FILE ${PACKAGE} ${KIT_DIR}/TECLINS.PAK)
file(COPY_FILE ${LEIAME} ${KIT_DIR}/LEIAME)
set(kit_files ${KIT_DIR}/TECLINS ${KIT_DIR}/TECLINS.PAK ${KIT_DIR}/LEIAME)
file(CHMOD ${KIT_DIR}/TECLINS.PAK ${KIT_DIR}/LEIAME PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# A 1.44 MB diskette with a fixed serial number. Its label is no file's
# name: fusefat shows a label as an empty file, which would hide TECLINS.
execute_process(COMMAND ${MFORMAT} -C -i ${IMAGE} -f 1440 -v "TECLADO 274" -N 19940815 ::
                RESULT_VARIABLE status ERROR_VARIABLE errors OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "make_diskette.cmake: mformat could not make ${IMAGE}: ${errors}")
endif()
execute_process(COMMAND ${MCOPY} -i ${IMAGE} ${kit_files} ::
                RESULT_VARIABLE status ERROR_VARIABLE errors OUTPUT_QUIET)
if(NOT status EQUAL 0)
  file(REMOVE ${IMAGE})  # A diskette short of a file must not look made.
  message(FATAL_ERROR "make_diskette.cmake: mcopy could not put the kit on ${IMAGE}: ${errors}")
endif()
