// The release-level file of a Kelo installation starts with a fixed record;
// its version, levels and component ID tell the supported release apart.

#include "installer/release.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "installer/texts.h"
#include "text/shown_text.h"

namespace {

// Offsets run from 0 to 149, so the sub-level byte is the record's last, and a full read of 150
// bytes makes each field below valid to access.
constexpr std::size_t kRecordSize = 150;
constexpr std::size_t kVersionAt = 40;
constexpr std::size_t kModificationLevelAt = 41;
constexpr std::size_t kCsdLevelAt = 44;
constexpr std::size_t kCsdLevelWidth = 7;
// This byte lies inside the seven-byte CSD level field (44 to 50): it is that field's third
// character.
constexpr std::size_t kEditionLetterAt = 46;
constexpr std::size_t kComponentNameAt = 60;
constexpr std::size_t kComponentNameWidth = 80;
constexpr std::size_t kComponentIdAt = 140;
constexpr std::size_t kComponentIdWidth = 9;
constexpr std::size_t kSubLevelAt = 149;

// The version is packed as two nibbles, major in the high one: 0x30 >> 4 is 3 and 0x30 & 0x0F is
// 0, giving 3.0.
constexpr unsigned char kSupportedVersion = 0x30;
constexpr char kSupportedComponentId[] = "470815293";
constexpr char kBrasilEdition = 'B';

// The '?' holds the place of the drive letter; detect_release overwrites it in its own copy for
// each drive.
constexpr char kReleaseFilePath[] = "?:\\KLO\\INSTALL\\VERSINFO.KLO";

// The edition letter is not tested here, so a 3.0 record of another edition matches too. The ID is
// compared without the terminator, since the record's field has none. A test added here needs its
// counterpart in note_mismatch, or the note gives no reason.
bool record_matches(const unsigned char* record) {
  return record[kVersionAt] == kSupportedVersion && record[kModificationLevelAt] == 0 &&
         record[kSubLevelAt] == 0 &&
         std::memcmp(record + kComponentIdAt, kSupportedComponentId, sizeof kSupportedComponentId - 1) == 0;
}

// The host's notes say why a drive's record was taken or passed over, so
// that a set-up that reaches the wrong tree shows what that tree holds.
struct Note {
  char text[256];
  // Length of the text without its terminator; note_add keeps it at 255 or less.
  std::size_t used;
};

void note_add(Note* note, const char* format, ...) __attribute__((format(printf, 2, 3)));
void note_add(Note* note, const char* format, ...) {
  if (note->used + 1 >= sizeof note->text) return;
  va_list arguments;
  va_start(arguments, format);
  const int written =
      std::vsnprintf(note->text + note->used, sizeof note->text - note->used, format, arguments);
  va_end(arguments);
  if (written > 0) note->used += static_cast<std::size_t>(written);
  if (note->used >= sizeof note->text) note->used = sizeof note->text - 1;  // Cut: the rest is dropped.
}

// A field of the record in plain ASCII: a backslash and bytes that are no
// printing character written as \xNN.
void note_field(Note* note, const unsigned char* field, std::size_t width) {
  const char* bytes =
      reinterpret_cast<const char*>(field);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
  for (std::size_t at = 0; at < width;) {
    const ShownUnit unit = shown_unit(bytes + at, width - at, KeptBytes::PrintableAsciiButBackslash);
    note_add(note, "%s", unit.shown);
    at += unit.raw_length;
  }
}

void note_mismatch(char drive, const unsigned char* record, bool drive_given) {
  Note note{};
  note_add(&note, "release %c: %s:", drive, drive_given ? "not the supported one" : "passed over");
  const int version = record[kVersionAt];
  const char* separator = "";
  if (version != kSupportedVersion) {
    note_add(&note, " version %d.%d (0x%02X), 3.0 wanted", version >> 4, version & 0x0F, version);
    separator = ";";
  }
  if (record[kModificationLevelAt] != 0) {
    note_add(&note, "%s modification level %d, 0 wanted", separator, record[kModificationLevelAt]);
    separator = ";";
  }
  if (record[kSubLevelAt] != 0) {
    note_add(&note, "%s sub-level %d, 0 wanted", separator, record[kSubLevelAt]);
    separator = ";";
  }
  if (std::memcmp(record + kComponentIdAt, kSupportedComponentId, kComponentIdWidth) != 0) {
    note_add(&note, "%s component ID '", separator);
    note_field(&note, record + kComponentIdAt, kComponentIdWidth);
    note_add(&note, "', %s wanted", kSupportedComponentId);
  }
  host_note_finding(FindingKind::ReleaseRefused, note.text);
}

void note_taken(char drive, const unsigned char* record) {
  Note note{};
  if (record[kEditionLetterAt] == kBrasilEdition) {
    note_add(&note, "release %c: Kelo Sorn 3.0 Brasil: taken", drive);
  } else {
    note_add(&note, "release %c: Kelo Sorn 3.0 of edition '", drive);
    note_field(&note, record + kEditionLetterAt, 1);
    note_add(&note, "', not Brasil ('B'): taken all the same");
  }
  host_note_finding(FindingKind::ReleaseTaken, note.text);
}

void note_short(char drive, std::size_t got, bool drive_given) {
  Note note{};
  note_add(&note, "release %c: the record holds %zu bytes, not %zu: the run ends here%s", drive, got,
           kRecordSize, drive_given || drive == 'Z' ? "" : ", the drives after it are not looked at");
  host_note_finding(FindingKind::ReleaseRefused, note.text);
}

void print_wrong_release(const unsigned char* record) {
  // The name may fill its field with no terminator; print the field and no more.
  char component_name[kComponentNameWidth + 1] = {};
  std::memcpy(component_name, record + kComponentNameAt, kComponentNameWidth);
  const int version = record[kVersionAt];
  host_print("%s", texts::kWrongRelease.bytes);
  // The modification level follows the minor version without a dot: version byte 0x21 with level 1
  // prints as 2.11.
  host_print(texts::kWrongReleaseVersion.bytes, component_name, version >> 4, version & 0x0F,
             record[kModificationLevelAt]);
  if (record[kSubLevelAt] != 0) host_print(texts::kWrongReleaseSubLevel.bytes, record[kSubLevelAt]);
  // One extra zeroed byte in each buffer terminates a field that fills its whole width.
  char csd_level[kCsdLevelWidth + 1] = {};
  char component_id[kComponentIdWidth + 1] = {};
  std::memcpy(csd_level, record + kCsdLevelAt, kCsdLevelWidth);
  std::memcpy(component_id, record + kComponentIdAt, kComponentIdWidth);
  host_print(texts::kWrongReleaseCsdAndId.bytes, csd_level, component_id);
}

}  // namespace

bool detect_release(char* target_drive, bool drive_given) {
  char path[sizeof kReleaseFilePath];
  std::memcpy(path, kReleaseFilePath, sizeof path);
  unsigned char record[kRecordSize];

  if (!drive_given) *target_drive = 'C';
  // The caller's variable is also the loop counter, so a match leaves the right drive in it, while
  // a scan that finds nothing leaves it one past 'Z'. The unsigned comparison keeps a char above
  // 0x7F from counting as negative and entering the loop.
  for (; static_cast<unsigned char>(*target_drive) <= 'Z'; ++*target_drive) {
    path[0] = *target_drive;
    HostFile* file = host_open_read(path);
    if (file == nullptr) {
      if (!drive_given) continue;
      host_print(texts::kNotFoundOnDrive.bytes, *target_drive);
      return false;
    }
    const std::size_t got = host_read(record, 1, kRecordSize, file);
    host_close(file);
    if (got < kRecordSize) {  // A short file ends the run, even while scanning.
      note_short(*target_drive, got, drive_given);
      host_print(texts::kReadError.bytes, path);
      return false;
    }
    if (record_matches(record)) {
      note_taken(*target_drive, record);
      // The edition only selects the message; both cases succeed.
      if (record[kEditionLetterAt] == kBrasilEdition)
        host_print(texts::kFoundBrasil.bytes, *target_drive);
      else
        host_print(texts::kFoundNotBrasil.bytes, *target_drive);
      return true;
    }
    // While scanning, a mismatch goes to the host's notes alone and the next drive is tried; the
    // console explanation is for a drive the user named.
    note_mismatch(*target_drive, record, drive_given);
    if (drive_given) {
      print_wrong_release(record);
      return false;
    }
  }
  host_print("%s", texts::kNotFound.bytes);
  return false;
}
