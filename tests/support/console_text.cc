/*
 * Holds the expected console output as plain byte strings, with accented letters and frame
 * characters as hex escapes, so the encoding of the source does not matter. The strings are built
 * during static initialization in the order they stand here, so a global in another source file
 * must not be built from them. Spellings without accents, such as "nao", are part of the expected
 * bytes.
 */
#include "console_text.h"

// Puts a CR before each LF without looking at what precedes it, so text must not hold CR LF
// already: "a\r\n" would become "a\r\r\n".
std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Each text laid out as it is printed.
// clang-format off
const std::string kBannerText =
    "\n\xDA TECLINS Versao 2.1 " + std::string(47, '\xC4') + "\xBF\n"
    "\xB3 Suporte ao teclado Brasileiro 274 para Kelo Sorn for Palvane V3.0 \xB3\n"
    "\xC0" + std::string(67, '\xC4') + "\xD9\n\n";

// A hex escape takes in all hex digits that follow it, so the literal is split after \x87 where an
// "a" comes next. \x83 before an "m" needs no split.
const std::string kHelpText =
    "Para instalar ou remover o suporte ao teclado Brasileiro 274 (US International)\n"
    "no Kelo Sorn v.3.0, utilize a sintaxe abaixo:\n\n"
    "  TECLINS <klo_drive:> <-op\x87" "ao>\n\n"
    "    Onde <-op\x87" "ao>:\n"
    "                         -r = remove o suporte\n"
    "                   -? ou -h = texto de ajuda\n\n"
    "      <klo_drive>: Especifica o drive no qual o Kelo Sorn est\xA0\n"
    "                   instalado. Este par\x83metro \x82 opcional.\n";

const std::string kFoundOnDriveCText = "Kelo Sorn for Palvane 3.0 Brasil instalado no drive C:\n\n";
const std::string kNotFoundText = "Kelo Sorn V3.0 nao encontrado.\n\a";
const std::string kNotFoundOnDriveCText = "Kelo nao encontrado no drive C:\n\a";
const std::string kAskInstallText = "Instalar suporte ao teclado 274 para o Kelo Sorn for Palvane 3.0 (S/N) ? ";
const std::string kAskRemoveText = "Remover suporte ao teclado 274 para o Kelo Sorn for Palvane 3.0 (S/N) ? ";

// Must stay above the two closing texts: they copy it while they are being built, and further down
// it would not exist yet.
static const std::string kShutDownText =
    "\nImediatamente ap\xA2s selecionar o teclado, encerre o sistema Kelo para que as\n"
    "mudan\x87" "as entrem em efeito.\n";

const std::string kDoneInstallText =
    "\nConcluida a instala\x87" "ao do suporte ao teclado Brasileiro 274.\n"
    "A nova op\x87" "ao de teclado dever\xA0 ser selecionada atrav\x82s do programa\n"
    "'Escolha de Recursos' que se encontra na pasta 'Arm\xA0rio de Controle'\n"
    "('Feature Picker' do folder 'Control Cabinet' na versao Estados Unidos).\n" + kShutDownText;

const std::string kDoneRemoveText =
    "\nConcluida a remo\x87" "ao do suporte ao teclado Brasileiro 274.\n"
    "Selecione um novo teclado diferente do Brasileiro 274 atrav\x82s do programa\n"
    "'Escolha de Recursos' que se encontra na pasta 'Arm\xA0rio de Controle'\n"
    "('Feature Picker' do folder 'Control Cabinet' na versao Estados Unidos).\n" + kShutDownText;

const std::string kUnpackingText = "\nDescompactando arquivos...\n";
const std::string kUnpackErrorText = "Erro ao descompactar arquivos.\n\a";

const std::string kContactText =
    "\nPara maiores informa\x87oes entre em contado com seu representante Vyk ou\n"
    "consulte o arquivo LEIAME no disquete do suporte ao teclado 274.\n";

std::string not_brasil_text(char drive) {
  // The letter becomes a string of its own first, since adding a char to a literal would move a
  // pointer instead of joining text.
  return "O Kelo Sorn que est\xA0 instalado no drive " + std::string(1, drive) +
         " nao \x82 a versao Brasil.\n\n\a";
}
// clang-format on
