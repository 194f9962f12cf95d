#include "package_writer.h"

#include <archive_entry.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>

namespace {

mode_t archive_type(char type) {
  switch (type) {
    case 'd':
      return AE_IFDIR;
    case 'l':
      return AE_IFLNK;
    case 'c':
      return AE_IFCHR;
    case 'b':
      return AE_IFBLK;
    case 'p':
      return AE_IFIFO;
    case 's':
      return AE_IFSOCK;
  }
  // Reached by 'f' and by any letter not listed.
  return AE_IFREG;
}

la_ssize_t append_to_string(struct archive*, void* out, const void* bytes, std::size_t count) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(bytes), count);
  // Reporting the full count tells libarchive that the whole block was taken.
  return static_cast<la_ssize_t>(count);
}

// Keeps the message of the first step that failed.
bool step(bool ok, struct archive* writer, std::string* error) {
  // A message is stored only in an empty string, so the first failure is not overwritten by later
  // ones; the caller's string must be empty at the start.
  if (!ok && error != nullptr && error->empty()) {
    const char* message = archive_error_string(writer);
    *error = message != nullptr ? message : "libarchive failed";
  }
  return ok;
}

}  // namespace

std::string make_package(const std::vector<PackageMember>& members, const PackageForm& form,
                         std::string* error) {
  // Returned even after a failed step, with whatever was written so far, so a caller learns of a
  // failure only through error.
  std::string bytes;
  struct archive* writer = archive_write_new();
  bool ok = step(archive_write_set_format(writer, form.format) == ARCHIVE_OK, writer, error);
  if (ok && form.filter != ARCHIVE_FILTER_NONE)
    ok = step(archive_write_add_filter(writer, form.filter) == ARCHIVE_OK, writer, error);
  if (ok && form.options != nullptr)
    ok = step(archive_write_set_options(writer, form.options) == ARCHIVE_OK, writer, error);
  archive_write_set_bytes_in_last_block(writer, 1);
  ok = ok && step(archive_write_open(writer, &bytes, nullptr, append_to_string, nullptr) == ARCHIVE_OK,
                  writer, error);
  for (std::size_t i = 0; ok && i < members.size(); ++i) {
    const PackageMember& member = members[i];
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, member.name.c_str());
    archive_entry_set_mtime(entry, 777000000, 0);
    // A hard link is a regular entry that names its target and carries no data.
    if (member.type == 'h') {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_hardlink(entry, member.link.c_str());
    } else {
      archive_entry_set_filetype(entry, archive_type(member.type));
    }
    if (member.type == 'l') archive_entry_set_symlink(entry, member.link.c_str());
    if (member.type == 'c' || member.type == 'b') archive_entry_set_rdev(entry, makedev(1, 3));
    archive_entry_set_perm(entry, member.type == 'd' ? 0755 : 0644);
    const std::size_t size = member.type == 'f' ? member.content.size() : 0;
    // The size goes into the header, so it must be set before archive_write_header.
    archive_entry_set_size(entry, static_cast<la_int64_t>(size));
    ok = step(archive_write_header(writer, entry) == ARCHIVE_OK, writer, error);
    if (ok && size > 0)
      ok = step(archive_write_data(writer, member.content.data(), size) == static_cast<la_ssize_t>(size),
                writer, error);
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive and flushes it into bytes, so it has to come before the
  // return.
  step(archive_write_close(writer) == ARCHIVE_OK, writer, error);
  archive_write_free(writer);
  return bytes;
}

std::size_t ustar_member_offset(const std::vector<PackageMember>& members, std::size_t index) {
  std::size_t offset = 0;
  for (std::size_t i = 0; i < index && i < members.size(); ++i)
    offset += 512 + (members[i].content.size() + 511) / 512 * 512;
  return offset;
}

namespace {

// A ustar header block of the given type, name and size, its checksum set.
std::string ustar_header(const std::string& name, char type, std::uint64_t size) {
  std::string block(512, '\0');
  block.replace(0, std::min<std::size_t>(name.size(), 99), name.substr(0, 99));
  std::snprintf(&block[100], 8, "%07o", 0644);
  std::snprintf(&block[108], 8, "%07o", 0);
  std::snprintf(&block[116], 8, "%07o", 0);
  std::snprintf(&block[124], 12, "%011llo", static_cast<unsigned long long>(size));
  std::snprintf(&block[136], 12, "%011o", 777000000);
  block[156] = type;
  block.replace(257, 6, std::string("ustar\0", 6));
  block.replace(263, 2, "00");
  block.replace(148, 8, "        ");
  unsigned sum = 0;
  for (unsigned char c : block) sum += c;
  std::snprintf(&block[148], 8, "%06o", sum);
  block[155] = ' ';
  return block;
}

// One pax record, "LEN KEY=VALUE\n", LEN counting itself.
std::string pax_record(const std::string& key, const std::string& value) {
  const std::size_t rest = key.size() + value.size() + 3;  // ' ', '=', '\n'
  std::size_t length = rest + 1;
  while (std::to_string(length).size() + rest != length) ++length;
  return std::to_string(length) + " " + key + "=" + value + "\n";
}

std::string padded(std::string bytes) {
  bytes.resize((bytes.size() + 511) / 512 * 512, '\0');
  return bytes;
}

}  // namespace

std::string make_sparse_package(const std::string& name, std::uint64_t real_size,
                                const std::vector<SparsePiece>& pieces) {
  const std::string records = pax_record("GNU.sparse.major", "1") + pax_record("GNU.sparse.minor", "0") +
                              pax_record("GNU.sparse.name", name) +
                              pax_record("GNU.sparse.realsize", std::to_string(real_size));
  std::string map = std::to_string(pieces.size()) + "\n";
  std::string stored;
  for (const SparsePiece& piece : pieces) {
    map += std::to_string(piece.offset) + "\n" + std::to_string(piece.bytes.size()) + "\n";
    stored += piece.bytes;
  }
  const std::string data = padded(map) + stored;
  return ustar_header("PaxHeaders/SPARSE", 'x', records.size()) + padded(records) +
         ustar_header("GNUSparseFile.0/SPARSE", '0', data.size()) + padded(data) + std::string(1024, '\0');
}
