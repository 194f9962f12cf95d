# The Debian package, built by `cmake --workflow --preset package` or by
# `cpack -G DEB` in any build tree. The DEB generator puts everything under
# /usr: what Install.cmake installs, plus the component `debian` (copyright,
# changelog.Debian.gz and lintian's overrides).

# The Debian revision comes from the top entry of the changelog, whose upstream
# part must be this project's version, or the package and its changelog differ.
set(debian_changelog ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${debian_changelog})
file(STRINGS ${debian_changelog} changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^${PROJECT_NAME} \\(${PROJECT_VERSION}-([0-9A-Za-z.+~]+)\\) ")
  message(FATAL_ERROR "${debian_changelog} does not start with an entry for ${PROJECT_NAME} "
                      "${PROJECT_VERSION}-<revision>: add one for this version.")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_1})

set(CPACK_GENERATOR DEB)  # Name and summary come from project().
set(CPACK_PACKAGE_VENDOR "TECLINS maintainers")
set(CPACK_PACKAGE_CONTACT "TECLINS maintainers <maintainers@users.noreply.c-seed-d8025476.example>")
set(CPACK_PACKAGE_DESCRIPTION
    "TECLINS installs or removes the support for the Brazilian 274 keyboard, a
layout based on US International, on an installation of Kelo Sorn for
Palvane 3.0, Brasil edition. On Linux each Kelo drive is a directory named
by an environment variable (KELO_DRIVE_C for drive C).
This package holds the installer, teclins, the Kelo unpacking tool it runs,
abridr, teclins-on-image, which runs teclins on disk images (raw, or a
virtual machine's qcow2, VDI, VMDK, VHDX or VHD) in a user-mode Linux guest
on hosts with no FAT driver, their manual pages in English and Brazilian
Portuguese, and the
keyboard-support diskette for Kelo: a 1.44 MB FAT12 image to write to a
diskette, and its files (TECLINS, TECLINS.PAK and the read-me LEIAME, in
code page 850) as a folder. The read-me is also its documentation, in UTF-8.")

set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Depends is read off the linked libraries: libarchive13, libc6...
# teclins-on-image: python3 runs it; its guest, its check and whole disks want
# the recommended packages; a virtual machine's disk qemu's block layer and FUSE.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "user-mode-linux, mtools, dosfstools, fdisk")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qemu-system-common, fuse3, qemu-utils")

# Everything a plain install puts in, then the Debian-only files.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/"
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/")

# `package_source` must not sweep up build trees or the repository.
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/build-[^/]*/" "/out/")

include(CPack)
