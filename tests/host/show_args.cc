// Test helper run by host_run_command: writes its arguments, argv[0] first,
// one per line, then the value of SHOW_ARGS_MARK, to the file SHOW_ARGS_OUT
// names.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* out = std::getenv("SHOW_ARGS_OUT");
  std::FILE* file = out != nullptr ? std::fopen(out, "w") : nullptr;
  if (file == nullptr) return 2;
  for (int i = 0; i < argc; ++i) std::fprintf(file, "%s\n", argv[i]);
  const char* mark = std::getenv("SHOW_ARGS_MARK");
  std::fprintf(file, "%s\n", mark != nullptr ? mark : "(unset)");
  return std::fclose(file) == 0 ? 0 : 2;
}
