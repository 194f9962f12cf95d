# The keyboard-support diskette as users receive it, included by sample/
# beside the package and read-me it holds. Built with everything
# (ALL) in ${PROJECT_BINARY_DIR}/diskette/:
#   kit/          TECLINS, TECLINS.PAK, LEIAME: what goes on the diskette  (TECLINS_KIT_DIR)
#   diskette.img  a 1.44 MB FAT12 image holding them                       (TECLINS_DISKETTE_IMAGE)
# mtools writes the image straight into a file: no mount, no root. The
# image is the same from build to build of the same program.

find_program(TECLINS_MFORMAT mformat REQUIRED)
find_program(TECLINS_MCOPY mcopy REQUIRED)

set(diskette_dir ${PROJECT_BINARY_DIR}/diskette)
set(TECLINS_KIT_DIR ${diskette_dir}/kit CACHE INTERNAL "The diskette's files, as a folder")
set(TECLINS_DISKETTE_IMAGE ${diskette_dir}/diskette.img CACHE INTERNAL "The diskette, as a 1.44 MB FAT12 image")
set(kit_files ${TECLINS_KIT_DIR}/TECLINS ${TECLINS_KIT_DIR}/TECLINS.PAK ${TECLINS_KIT_DIR}/LEIAME)

add_custom_command(
  OUTPUT ${TECLINS_DISKETTE_IMAGE} ${kit_files}
  COMMAND ${CMAKE_COMMAND}
          -DTECLINS=$<TARGET_FILE:teclins>
          -DPACKAGE=${TECLINS_SAMPLE_PACKAGE}
          -DLEIAME=${TECLINS_SAMPLE_LEIAME}
          -DKIT_DIR=${TECLINS_KIT_DIR}
          -DIMAGE=${TECLINS_DISKETTE_IMAGE}
          -DMFORMAT=${TECLINS_MFORMAT}
          -DMCOPY=${TECLINS_MCOPY}
          -DSTRIP=${CMAKE_STRIP}
          -P ${CMAKE_CURRENT_LIST_DIR}/make_diskette.cmake
  DEPENDS teclins ${TECLINS_SAMPLE_PACKAGE} ${TECLINS_SAMPLE_LEIAME} ${CMAKE_CURRENT_LIST_DIR}/make_diskette.cmake
  COMMENT "Making the keyboard-support diskette (diskette/diskette.img and diskette/kit/)"
  VERBATIM)
# A sanitizer build's program is several times larger and cannot run without
# its runtime: no diskette is made of it unless asked for by name.
if(TECLINS_SANITIZE)
  set(diskette_in_all "")
else()
  set(diskette_in_all ALL)
endif()
add_custom_target(diskette ${diskette_in_all} DEPENDS ${TECLINS_DISKETTE_IMAGE} ${kit_files})
