/* The growth benchmark's reference (bench/growth.py): the least a durable
 * unpacking of a package of small files into one folder must do. It reads a
 * ustar package whole, and for each regular file writes its data under a
 * temporary name in the folder, flushes it, renames it into place, and at
 * the end flushes the folder once. No case-blind look-up, no check, no undo.
 *
 *   durable_unpack PACKAGE FOLDER
 *
 * Exit status 0 when every file is in place, 1 otherwise. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int fail(const char* what) {
  perror(what);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fputs("usage: durable_unpack PACKAGE FOLDER\n", stderr);
    return 2;
  }
  int package = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (package < 0) return fail(argv[1]);
  struct stat info;
  if (fstat(package, &info) != 0) return fail(argv[1]);
  char* bytes = malloc((size_t)info.st_size + 1);
  if (bytes == NULL) return fail("malloc");
  size_t size = 0;
  while (size < (size_t)info.st_size) {
    ssize_t got = read(package, bytes + size, (size_t)info.st_size - size);
    if (got <= 0) return fail(argv[1]);
    size += (size_t)got;
  }
  close(package);
  int folder = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return fail(argv[2]);
  unsigned count = 0;
  for (size_t at = 0; at + 512 <= size && bytes[at] != '\0'; ++count) {
    const char* header = bytes + at;
    char name[101];
    memcpy(name, header, 100);
    name[100] = '\0';
    char size_field[13];
    memcpy(size_field, header + 124, 12);
    size_field[12] = '\0';
    size_t length = (size_t)strtoul(size_field, NULL, 8);
    const char* data = header + 512;
    at += 512 + (length + 511) / 512 * 512;
    if (header[156] != '0' && header[156] != '\0') continue; /* a directory */
    const char* last = strrchr(name, '/');
    last = last != NULL ? last + 1 : name;
    char temp[32];
    snprintf(temp, sizeof temp, "R%07u.TMP", count);
    int fd = openat(folder, temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return fail(temp);
    if (write(fd, data, length) != (ssize_t)length) return fail(temp);
    if (fsync(fd) != 0 || close(fd) != 0) return fail(temp);
    if (renameat(folder, temp, folder, last) != 0) return fail(last);
  }
  if (fsync(folder) != 0) return fail(argv[2]);
  close(folder);
  free(bytes);
  return 0;
}
