// Release detection against a hostile release-level file. The input is
//   byte 0   flags: 1 a drive is named, 2 a second file exists, 4 the second
//            file is a matching record (else a 100-byte one)
//   byte 1   the named drive, 'A' + byte % 26
//   byte 2   the drive that holds the input's record, 'A' + byte % 26
//   byte 3   the drive of the second file, 'A' + byte % 26
//   rest     the input's release-level file, of any length
// The outcome, the drive chosen and every byte printed are checked against
// the rules of detection, and the files against being left alone.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "fake_host.h"
#include "fuzz_check.h"
#include "installer/release.h"
#include "installer/texts.h"
#include "release_record.h"

namespace {

constexpr std::size_t kRecordSize = 150;
constexpr char kMatchingId[] = "470815293";

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
  char buffer[512];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  return std::string(buffer, length < 0 ? 0 : static_cast<std::size_t>(length));
}

std::string release_file_path(char drive) { return std::string(1, drive) + ":\\KLO\\INSTALL\\VERSINFO.KLO"; }

bool record_matches(const std::string& record) {
  return static_cast<unsigned char>(record[40]) == 0x30 && record[41] == 0 && record[149] == 0 &&
         record.compare(140, 9, kMatchingId) == 0;
}

// Field by field from the record's layout: the name stops at a zero byte or
// the end of its 80-byte field, the CSD level and ID at their widths.
std::string wrong_release_report(const std::string& record) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(record.data());
  const std::string name(record.data() + 60, strnlen(record.data() + 60, 80));
  std::string report = texts::kWrongRelease.bytes;
  report +=
      formatted(texts::kWrongReleaseVersion.bytes, name.c_str(), bytes[40] >> 4, bytes[40] & 0x0F, bytes[41]);
  if (bytes[149] != 0) report += formatted(texts::kWrongReleaseSubLevel.bytes, bytes[149]);
  const std::string csd(record.data() + 44, strnlen(record.data() + 44, 7));
  const std::string id(record.data() + 140, strnlen(record.data() + 140, 9));
  report += formatted(texts::kWrongReleaseCsdAndId.bytes, csd.c_str(), id.c_str());
  return report;
}

struct Outcome {
  bool found = false;
  char drive = 0;
  std::string output;
};

// The named drive alone, or C to Z in order: a missing file is passed over
// silently in a scan, a short one ends the run, a wrong one is reported only
// when its drive was named.
Outcome expected_outcome(const std::map<char, std::string>& files, char named, bool drive_given) {
  Outcome outcome;
  const char first = drive_given ? named : 'C';
  const char last = drive_given ? named : 'Z';
  for (char drive = first; drive <= last; ++drive) {
    const auto file = files.find(drive);
    if (file == files.end()) {
      if (!drive_given) continue;
      outcome.output = formatted(texts::kNotFoundOnDrive.bytes, drive);
      return outcome;
    }
    const std::string& record = file->second;
    if (record.size() < kRecordSize) {
      outcome.output = formatted(texts::kReadError.bytes, release_file_path(drive).c_str());
      return outcome;
    }
    if (record_matches(record)) {
      outcome.found = true;
      outcome.drive = drive;
      outcome.output =
          formatted(record[46] == 'B' ? texts::kFoundBrasil.bytes : texts::kFoundNotBrasil.bytes, drive);
      return outcome;
    }
    if (drive_given) {
      outcome.output = wrong_release_report(record);
      return outcome;
    }
  }
  outcome.output = texts::kNotFound.bytes;
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const bool drive_given = (data[0] & 1) != 0;
  const char named = static_cast<char>('A' + data[1] % 26);
  const char record_drive = static_cast<char>('A' + data[2] % 26);
  const char second_drive = static_cast<char>('A' + data[3] % 26);

  std::map<char, std::string> files;
  files[record_drive] = std::string(reinterpret_cast<const char*>(data) + 4, size - 4);
  if ((data[0] & 2) != 0 && second_drive != record_drive)
    files[second_drive] = (data[0] & 4) != 0 ? release_record() : release_record({.size = 100});

  fake_host_reset();
  FakeHost& host = fake_host();
  for (const auto& [drive, content] : files) host.files[release_file_path(drive)].content = content;
  const auto files_before = host.files;

  char target_drive = drive_given ? named : 'Q';  // Without a drive, the scan must not start from here.
  const bool found = detect_release(&target_drive, drive_given);
  const Outcome expected = expected_outcome(files, named, drive_given);

  FUZZ_CHECK(found == expected.found);
  FUZZ_CHECK(!found || target_drive == expected.drive);
  FUZZ_CHECK(host.output == expected.output);
  FUZZ_CHECK(host.open_handles == 0);
  FUZZ_CHECK(host.operations.empty());
  FUZZ_CHECK(host.files.size() == files_before.size());
  for (const auto& [path, file] : files_before) FUZZ_CHECK(host.files.at(path).content == file.content);
  return 0;
}
