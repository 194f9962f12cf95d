// The file library's one outcome value.
#include "kelo_fs/outcome.h"

FileOutcome failed_at(int error, const char* call, int directory, const char* name) {
  return {.error = error,
          .call = call,
          .directory = directory,
          .name = name,
          .on_disk = false,
          .in_place = false};
}

FileOutcome outcome_at(int error, const char* call, int directory, const char* name) {
  return error == 0 ? FileOutcome{} : failed_at(error, call, directory, name);
}
