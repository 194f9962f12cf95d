/*
 * Lays each field into a zero-filled string of the requested size and drops whatever falls past
 * its end, so a small size gives a cut-off record, down to an empty one.
 */
#include "release_record.h"

std::string release_record(const ReleaseFields& fields) {
  std::string record(fields.size, '\0');
  auto put = [&record](std::size_t at, const std::string& text) {
    for (std::size_t i = 0; i < text.size() && at + i < record.size(); ++i) record[at + i] = text[i];
  };
  if (record.size() > 41) {
    record[40] = static_cast<char>(fields.version);
    record[41] = static_cast<char>(fields.modification_level);
  }
  put(44, fields.csd_level);
  put(60, fields.component_name);
  put(140, fields.component_id);
  if (record.size() > 149) record[149] = static_cast<char>(fields.sub_level);
  return record;
}
