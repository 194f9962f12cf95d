# What `cmake --install` lays out, every path relative to the prefix so that
# --prefix (or DESTDIR) decides where it all goes:
#   bin/                      teclins, abridr, teclins-on-image (a Python 3 program)
#   share/man/man1/           teclins.1.gz, abridr.1.gz, teclins-on-image.1.gz
#   share/man/pt_BR/man1/     the same pages in Portuguese
#   share/doc/teclins/        LEIAME.txt (the read-me in UTF-8, for Linux eyes), README.md
#   share/teclins/            diskette.img, the keyboard-support diskette (1.44 MB FAT12)
#   share/teclins/kit/        the same diskette's files: TECLINS, TECLINS.PAK, LEIAME (code page 850)
# The Debian package adds copyright and changelog.Debian.gz to the doc
# directory, and lintian's overrides, from the component `debian`, which a
# plain install leaves out.

install(TARGETS teclins abridr RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The image tool finds the teclins and the kit installed beside it.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/teclins-on-image DESTINATION ${CMAKE_INSTALL_BINDIR})

find_program(TECLINS_GZIP gzip REQUIRED)

# Compresses a file into the build tree at build time. -n leaves out the name
# and time stamp, so the same page gives the same bytes in every build.
set(teclins_compressed_files)
function(teclins_gzip source output)
  add_custom_command(
    OUTPUT ${output}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${output}
    COMMAND ${TECLINS_GZIP} -9nf ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${output}.gz"
    VERBATIM)
  set(teclins_compressed_files ${teclins_compressed_files} ${output}.gz PARENT_SCOPE)
endfunction()

set(man_out ${PROJECT_BINARY_DIR}/man)
foreach(page teclins.1 abridr.1 teclins-on-image.1 pt_BR/teclins.1 pt_BR/abridr.1 pt_BR/teclins-on-image.1)
  teclins_gzip(${PROJECT_SOURCE_DIR}/man/${page} ${man_out}/${page})
endforeach()
install(FILES ${man_out}/teclins.1.gz ${man_out}/abridr.1.gz ${man_out}/teclins-on-image.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${man_out}/pt_BR/teclins.1.gz ${man_out}/pt_BR/abridr.1.gz ${man_out}/pt_BR/teclins-on-image.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/pt_BR/man1)

# The diskette keeps its read-me in code page 850, as a Kelo system reads it;
# the documentation is the same text as written, in UTF-8.
install(FILES ${PROJECT_SOURCE_DIR}/docs/LEIAME.txt DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} OPTIONAL)

install(FILES ${TECLINS_DISKETTE_IMAGE} DESTINATION ${CMAKE_INSTALL_DATADIR}/teclins)
install(PROGRAMS ${TECLINS_KIT_DIR}/TECLINS DESTINATION ${CMAKE_INSTALL_DATADIR}/teclins/kit)
install(FILES ${TECLINS_KIT_DIR}/TECLINS.PAK ${TECLINS_KIT_DIR}/LEIAME
        DESTINATION ${CMAKE_INSTALL_DATADIR}/teclins/kit)

set(debian_out ${PROJECT_BINARY_DIR}/debian)
teclins_gzip(${PROJECT_SOURCE_DIR}/packaging/debian/changelog ${debian_out}/changelog.Debian)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${debian_out}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${PROJECT_NAME}
        COMPONENT debian EXCLUDE_FROM_ALL)

add_custom_target(compressed_docs ALL DEPENDS ${teclins_compressed_files})
