// The formats and filters a package may use, and the opening of a pass.
#include "abridr/archive_reader.h"

#include <archive.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "io/write_all.h"
#include "kelo_fs/write_back.h"

namespace {

// A large member costs a read and a write per block, each a system call:
// a block of a MiB makes them few beside the copying of the bytes (a
// quarter of that took a seventh longer for a GiB here), and stays small
// beside the run's other memory. libarchive itself slows down on blocks
// much larger (4 MiB took four times as long).
constexpr std::size_t kBlockSize = std::size_t{1024} * 1024;

// Archive formats read: libarchive's own set and order, less mtree. An
// mtree "archive" is a listing that holds no data: its files come out
// empty, or (with libarchive's checkfs option) filled from the host paths
// it names. The order matters: with iso9660 ahead of tar, a tar cut short
// in a header reads as ended.
int (*const kFormats[])(struct archive*) = {
    archive_read_support_format_ar,   archive_read_support_format_cpio, archive_read_support_format_empty,
    archive_read_support_format_lha,  archive_read_support_format_tar,  archive_read_support_format_xar,
    archive_read_support_format_warc, archive_read_support_format_7zip, archive_read_support_format_cab,
    archive_read_support_format_rar,  archive_read_support_format_rar5, archive_read_support_format_iso9660,
    archive_read_support_format_zip,
};

// Compression filters tried, in libarchive's order. Only those built into
// libarchive are used: the others would run an outside program from PATH.
int (*const kFilters[])(struct archive*) = {
    archive_read_support_filter_bzip2, archive_read_support_filter_compress,
    archive_read_support_filter_gzip,  archive_read_support_filter_lzip,
    archive_read_support_filter_lzma,  archive_read_support_filter_xz,
    archive_read_support_filter_uu,    archive_read_support_filter_rpm,
    archive_read_support_filter_lrzip, archive_read_support_filter_lzop,
    archive_read_support_filter_grzip, archive_read_support_filter_lz4,
    archive_read_support_filter_zstd,
};

bool filter_built_in(int (*support)(struct archive*)) {
  struct archive* probe = archive_read_new();
  if (probe == nullptr) return false;
  bool built_in = support(probe) == ARCHIVE_OK;  // ARCHIVE_WARN: an outside program
  archive_read_free(probe);
  return built_in;
}

}  // namespace

PassOpening open_archive_pass(int package_fd, struct archive** reader, std::string* reason) {
  *reader = nullptr;
  if (lseek(package_fd, 0, SEEK_SET) != 0) {
    *reason = std::strerror(errno);
    return PassOpening::CannotRead;
  }
  struct archive* pass = archive_read_new();
  if (pass == nullptr) {
    *reason = "out of memory";
    return PassOpening::CannotRead;
  }
  for (auto support : kFormats) support(pass);
  for (auto support : kFilters) {
    if (filter_built_in(support)) support(pass);
  }
  if (archive_read_open_fd(pass, package_fd, kBlockSize) != ARCHIVE_OK) {
    const char* why = archive_error_string(pass);
    *reason = why != nullptr ? why : "(null)";  // as printf shows a missing text
    archive_read_free(pass);
    return PassOpening::Damaged;
  }
  *reader = pass;
  return PassOpening::Opened;
}

MemberData read_member_data(struct archive* reader, int fd, la_int64_t* end, int* write_error) {
  *end = 0;
  la_int64_t position = 0;  // where fd's next write lands
  WriteBack back{};         // a large member handed to the disk as it comes
  for (;;) {
    const void* block = nullptr;
    std::size_t count = 0;
    la_int64_t offset = 0;
    const int result = archive_read_data_block(reader, &block, &count, &offset);
    // At its end the reader tells where the member ends: past the last
    // stored bytes where a hole closes it.
    if (result == ARCHIVE_EOF && offset > *end) *end = offset;
    if (result == ARCHIVE_EOF && fd >= 0 && *end > position && ftruncate(fd, *end) != 0) {
      *write_error = errno;
      return MemberData::CannotWrite;
    }
    if (result == ARCHIVE_EOF) return MemberData::Read;
    if (result != ARCHIVE_OK) return MemberData::Damaged;
    if (offset < *end || count > static_cast<std::size_t>(INT64_MAX - offset)) {
      archive_set_error(reader, EINVAL, "member data out of order");
      return MemberData::Damaged;
    }
    *end = offset + static_cast<la_int64_t>(count);
    if (fd < 0 || count == 0) continue;
    if (offset != position && lseek(fd, offset, SEEK_SET) != offset) {
      *write_error = errno;
      return MemberData::CannotWrite;
    }
    *write_error = write_all(fd, static_cast<const char*>(block), count);
    if (*write_error == 0) *write_error = write_back_written(fd, &back, *end);
    if (*write_error != 0) return MemberData::CannotWrite;
    position = *end;
  }
}
