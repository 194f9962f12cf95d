// abridr: unpacks a package archive onto a Kelo drive, all or nothing, the
// way the installer runs it: "C:\KLO\ABRIDR.EXE A:\TECLINS.PAK C:".
// Exit status 0 when every file is in place, 1 when the package is refused
// or unpacking fails (the drive left as it was), 2 for a bad command line.
#include <cstdio>

#include "abridr/package.h"

int main(int argc, char** argv) {
  char drive = 0;
  if (argc != 3 || !parse_drive_argument(argv[2], &drive)) {
    std::fputs("usage: abridr PACKAGE DRIVE:\n", stderr);
    return 2;
  }
  return unpack_package(argv[1], drive, stdout, stderr) == UnpackStatus::Unpacked ? 0 : 1;
}
