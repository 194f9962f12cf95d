#include "installer_test_support.h"

#include <cstring>

#include "text/cp850.h"
#include "installer/run.h"

std::string cp850(const std::string& utf8) {
  std::string out;
  for (std::size_t at = 0; at < utf8.size();) {
    const long code_point = utf8_decode(utf8.data(), utf8.size(), &at);
    const int byte = code_point < 0 ? -1 : cp850_from_unicode(static_cast<char32_t>(code_point));
    if (byte < 0) {
      ADD_FAILURE() << "no code page 850 byte in expected text: " << utf8;
      return out;
    }
    out += static_cast<char>(byte);
  }
  return out;
}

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

int run_with(const std::vector<std::string>& arguments) {
  std::vector<std::string> storage = arguments;
  std::vector<char*> argv;
  for (std::string& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return run_installer(static_cast<int>(storage.size()), argv.data());
}

const char kBanner[] =
    "\n┌ TECLINS Versao 2.1 ───────────────────────────────────────────────┐\n"
    "│ Suporte ao teclado Brasileiro 274 para Kelo Sorn for Palvane V3.0 │\n"
    "└───────────────────────────────────────────────────────────────────┘\n\n";

const char kContact[] =
    "\nPara maiores informaçoes entre em contado com seu representante Vyk ou\n"
    "consulte o arquivo LEIAME no disquete do suporte ao teclado 274.\n";
