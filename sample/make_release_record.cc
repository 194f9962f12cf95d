// make_release_record writes a Kelo release-level file (KLO\INSTALL\VERSINFO.KLO)
// for the sample installation and for tests. By default it is the record of
// Kelo Sorn for Palvane 3.0, Brasil edition, 200 bytes long; the options
// change one field each, so a test can build a wrong or short release.
//
// Usage: make_release_record OUT [--version N] [--modification N]
//          [--csd TEXT] [--edition C] [--name TEXT] [--id TEXT]
//          [--sublevel N] [--size N]
// Numbers take a 0x prefix for hexadecimal (--version 0x21).
// Exit status: 0 written, 1 write failed, 2 wrong command line.

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Where each field lies in the record; bytes not named here stay zero.
constexpr std::size_t kVersionAt = 40;
constexpr std::size_t kModificationAt = 41;
constexpr std::size_t kCsdAt = 44;
constexpr std::size_t kCsdWidth = 7;
constexpr std::size_t kEditionAt = 46;  // The third character of the CSD level.
constexpr std::size_t kNameAt = 60;
constexpr std::size_t kNameWidth = 80;  // Terminator included.
constexpr std::size_t kIdAt = 140;
constexpr std::size_t kIdWidth = 9;
constexpr std::size_t kSublevelAt = 149;
constexpr std::size_t kMaxSize = 65536;

struct RecordFields {
  unsigned long version = 0x30;
  unsigned long modification = 0;
  const char* csd = "XRBR000";
  int edition = -1;  // -1: as the CSD level has it.
  const char* name = "Kelo Sorn for Palvane Base Operating System";
  const char* id = "470815293";
  unsigned long sublevel = 0;
  unsigned long size = 200;
};

bool parse_number(const char* text, unsigned long limit, unsigned long* value) {
  char* end = nullptr;
  *value = std::strtoul(text, &end, 0);
  return *text != '\0' && *end == '\0' && *value <= limit;
}

// Copies at most width bytes of text; a shorter text leaves zero bytes after it.
void put_text(unsigned char* record, std::size_t at, std::size_t width, const char* text) {
  const std::size_t length = std::strlen(text);
  std::memcpy(record + at, text, length < width ? length : width);
}

int usage() {
  std::fprintf(stderr,
               "usage: make_release_record OUT [--version N] [--modification N] [--csd TEXT]\n"
               "         [--edition C] [--name TEXT] [--id TEXT] [--sublevel N] [--size N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return usage();
  const char* out_path = argv[1];
  RecordFields fields;
  for (int i = 2; i < argc; i += 2) {
    if (i + 1 >= argc) return usage();
    const char* option = argv[i];
    const char* value = argv[i + 1];
    bool ok = true;
    if (std::strcmp(option, "--version") == 0)
      ok = parse_number(value, 255, &fields.version);
    else if (std::strcmp(option, "--modification") == 0)
      ok = parse_number(value, 255, &fields.modification);
    else if (std::strcmp(option, "--sublevel") == 0)
      ok = parse_number(value, 255, &fields.sublevel);
    else if (std::strcmp(option, "--size") == 0)
      ok = parse_number(value, kMaxSize, &fields.size);
    else if (std::strcmp(option, "--csd") == 0)
      fields.csd = value;
    else if (std::strcmp(option, "--id") == 0)
      fields.id = value;
    else if (std::strcmp(option, "--name") == 0) {
      fields.name = value;
      ok = std::strlen(value) < kNameWidth;
    } else if (std::strcmp(option, "--edition") == 0) {
      fields.edition = static_cast<unsigned char>(value[0]);
      ok = std::strlen(value) == 1;
    } else {
      ok = false;
    }
    if (!ok) return usage();
  }

  static unsigned char record[kMaxSize];  // Zero-filled: unnamed bytes stay zero.
  record[kVersionAt] = static_cast<unsigned char>(fields.version);
  record[kModificationAt] = static_cast<unsigned char>(fields.modification);
  put_text(record, kCsdAt, kCsdWidth, fields.csd);
  if (fields.edition >= 0) record[kEditionAt] = static_cast<unsigned char>(fields.edition);
  put_text(record, kNameAt, kNameWidth - 1, fields.name);
  put_text(record, kIdAt, kIdWidth, fields.id);
  record[kSublevelAt] = static_cast<unsigned char>(fields.sublevel);

  std::FILE* file = std::fopen(out_path, "wb");
  if (file == nullptr) {
    std::perror(out_path);
    return 1;
  }
  const bool written = std::fwrite(record, 1, fields.size, file) == fields.size;
  if (std::fclose(file) != 0 || !written) {
    std::perror(out_path);
    std::remove(out_path);  // A short record would pass for a test's deliberate one.
    return 1;
  }
  return 0;
}
