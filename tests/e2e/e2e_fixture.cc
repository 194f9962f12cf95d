/*
 * Builds the package the tests install and the console text they expect back, both from
 * kProtectedNames, so the two agree on names and order.
 */
#include "e2e_fixture.h"

#include <sstream>

void write_package(const fs::path& path, const std::string& marker) {
  std::vector<PackageMember> members;
  for (const ProtectedName& name : kProtectedNames) members.push_back({name.target, marker + name.target});
  write_file(path, make_package(members));
}

std::string installation_output() {
  std::string expected = crlf(kBannerText + kFoundOnDriveCText + kAskInstallText + "s\n\n");
  // The backup lines all come before the first unpacking line, hence two passes over the names.
  for (const ProtectedName& name : kProtectedNames)
    expected += crlf("Criando backup do arquivo " + std::string(name.kelo_target) + "...\n");
  expected += crlf(kUnpackingText);
  for (const ProtectedName& name : kProtectedNames)
    expected += crlf(std::string(name.kelo_target) + "\n");  // The unpacking tool's own lines, as ours.
  return expected + crlf(kDoneInstallText);
}

std::vector<std::string> lines_led_by(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // rfind from position 0 can match only at the line's start; a last line without a newline still
  // counts.
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  return lines;
}

// The escape \x83 ends at the O because O is no hex digit.
const std::string kPointer =
    "teclins: every step: run it again with KELO_TRACE=1; what to do: TROUBLESHOOTING in man teclins "
    "(SOLU\xC3\x87\xC3\x83O DE PROBLEMAS in man -L pt_BR teclins)\n";
