// The file library's one outcome value.
#include "kelo_fs/outcome.h"

FileOutcome failed_at(int error, const char* call) {
  return {.call = call, .error = error, .on_disk = false, .in_place = false};
}

FileOutcome outcome_at(int error, const char* call) {
  return error == 0 ? FileOutcome{} : failed_at(error, call);
}
