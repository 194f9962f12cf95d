// The search path, of any length and content. The input is
//   byte 0   bits 0-4 the drive, 'A' + value % 26; 32 the environment
//            refuses the change; 64 PATH is unset
//   rest     the current value of PATH, up to its first zero byte (an
//            environment value ends there)
// The assignment handed to the environment must be the system directory in
// front of the value, unchanged, and each failure must print its one text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake_host.h"
#include "fuzz_check.h"
#include "installer/texts.h"
#include "installer/unpacking.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const char drive = static_cast<char>('A' + (data[0] & 0x1F) % 26);
  const bool refused = (data[0] & 32) != 0;
  const bool unset = (data[0] & 64) != 0;
  const char* rest = reinterpret_cast<const char*>(data) + 1;
  const std::string value(rest, strnlen(rest, size - 1));

  fake_host_reset();
  FakeHost& host = fake_host();
  if (!unset) host.environment["PATH"] = value;
  if (refused) host.put_env_result = -1;

  const bool done = prepend_system_path(drive);

  FUZZ_CHECK(host.open_handles == 0);
  if (unset) {
    FUZZ_CHECK(!done);
    FUZZ_CHECK(host.output == texts::kPathMissing.bytes);
    FUZZ_CHECK(host.operations.empty());
    FUZZ_CHECK(host_get_env("PATH") == nullptr);
  } else {
    const std::string new_value = std::string(1, drive) + ":\\KLO;" + value;
    FUZZ_CHECK(host.operations.size() == 1 && host.operations[0] == "putenv PATH=" + new_value);
    FUZZ_CHECK(done == !refused);
    FUZZ_CHECK(host.output == (refused ? texts::kPathRefused.bytes : ""));
    FUZZ_CHECK(host_get_env("PATH") != nullptr && host_get_env("PATH") == (refused ? value : new_value));
    FUZZ_CHECK(refused || std::strcmp(host.put_env_text, ("PATH=" + new_value).c_str()) == 0);
  }
  // The environment refers to the text until the process ends; here each
  // input is a run of its own, so its text goes with it.
  std::free(const_cast<char*>(host.put_env_text));
  return 0;
}
