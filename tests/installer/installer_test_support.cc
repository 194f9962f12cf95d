/*
 * Hands the arguments to the host and then the installer as a writable, null-terminated argv whose
 * strings live until the run returns.
 */
#include "installer_test_support.h"

#include "host/host.h"
#include "installer/run.h"

int run_with(const std::vector<std::string>& arguments) {
  std::vector<std::string> storage = arguments;
  std::vector<char*> argv;
  for (std::string& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);
  host_start(static_cast<int>(storage.size()), argv.data());  // As the entry does.
  return run_installer(static_cast<int>(storage.size()), argv.data());
}
