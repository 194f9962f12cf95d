# Lays out the sample installation from nothing: removes SAMPLE_DIR, then
# builds drive C (a Kelo 3.0 Brasil tree, Kelo's own unpacking program
# KLO/ABRIDR.EXE among its files) and drive A
# (the keyboard-support diskette, from the kit folder the diskette is made
# of). Run by the target sample with -P; every input is passed in with -D.

foreach(input SAMPLE_DIR ORIGINAL_DIR RELEASE_RECORD KIT_DIR)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "make_sample.cmake: -D${input}=... is missing")
  endif()
endforeach()

set(program_permissions
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Only a sample tree is ever deleted here, never a build tree by mistake.
if(EXISTS ${SAMPLE_DIR}/CMakeFiles OR EXISTS ${SAMPLE_DIR}/CMakeCache.txt)
  message(FATAL_ERROR "make_sample.cmake: ${SAMPLE_DIR} holds CMake build files; not deleting it")
endif()
file(REMOVE_RECURSE ${SAMPLE_DIR})

# Drive C. The originals keep their own read/write bits: the installer's
# writability probe must see them as a Kelo user's files.
file(MAKE_DIRECTORY ${SAMPLE_DIR}/C)
file(COPY ${ORIGINAL_DIR}/ DESTINATION ${SAMPLE_DIR}/C)
file(MAKE_DIRECTORY ${SAMPLE_DIR}/C/KLO/INSTALL)
file(COPY_FILE ${RELEASE_RECORD} ${SAMPLE_DIR}/C/KLO/INSTALL/VERSINFO.KLO)

# Drive A, the diskette: its three files, as they go on it.
file(MAKE_DIRECTORY ${SAMPLE_DIR}/A)
foreach(name TECLINS TECLINS.PAK LEIAME)
  file(COPY_FILE ${KIT_DIR}/${name} ${SAMPLE_DIR}/A/${name})
endforeach()
file(CHMOD ${SAMPLE_DIR}/A/TECLINS PERMISSIONS ${program_permissions})

message(STATUS "Sample installation: ${SAMPLE_DIR}/A (diskette) and ${SAMPLE_DIR}/C (Kelo 3.0 Brasil)")
