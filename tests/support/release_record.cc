#include "release_record.h"

std::string supported_release_record() {
  std::string record(200, '\0');
  record[40] = '\x30';
  record.replace(44, 7, "XRB3000");
  record.replace(60, 9, "Kelo Base");
  record.replace(140, 9, "470815293");
  return record;
}
