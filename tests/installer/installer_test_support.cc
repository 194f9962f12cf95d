#include "installer_test_support.h"

#include <cstring>

#include "installer/run.h"
#include "text/cp850.h"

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
