// Every text the installer prints, in code page 850. The texts are written
// here as readable UTF-8 and turned into code page 850 bytes while
// compiling; a character without a code page 850 byte stops the build.
#pragma once

#include <cstddef>

#include "text/cp850.h"

// Not constexpr on purpose: reaching one while a text is converted at compile
// time makes the conversion ill-formed, so the build fails on that text.
void text_has_a_character_without_a_code_page_850_byte();
void text_is_longer_than_a_console_text_may_be();

// One console text; the longest is a line of 80 columns.
struct Cp850Text {
  static constexpr std::size_t kCapacity = 128;
  char bytes[kCapacity] = {};

  template <std::size_t N>
  consteval Cp850Text(const char (&utf8)[N]) {
    std::size_t out = 0;
    for (std::size_t at = 0; at < N - 1;) {
      const long code_point = utf8_decode(utf8, N - 1, &at);
      const int byte = code_point < 0 ? -1 : cp850_from_unicode(static_cast<char32_t>(code_point));
      if (byte < 0) text_has_a_character_without_a_code_page_850_byte();
      if (out + 1 >= kCapacity) text_is_longer_than_a_console_text_may_be();
      bytes[out++] = static_cast<char>(byte);
    }
  }
};

// Each text stays on one line, as it is printed.
// clang-format off
namespace texts {

// Banner; each line is 69 columns wide.
inline constexpr Cp850Text kBannerTop{"\n┌ TECLINS Versao 2.1 ───────────────────────────────────────────────┐\n"};
inline constexpr Cp850Text kBannerMiddle{"│ Suporte ao teclado Brasileiro 274 para Kelo Sorn for Palvane V3.0 │\n"};
inline constexpr Cp850Text kBannerBottom{"└───────────────────────────────────────────────────────────────────┘\n\n"};

inline constexpr Cp850Text kHelp[] = {
    {"Para instalar ou remover o suporte ao teclado Brasileiro 274 (US International)\n"},
    {"no Kelo Sorn v.3.0, utilize a sintaxe abaixo:\n\n"},
    {"  TECLINS <klo_drive:> <-opçao>\n\n"},
    {"    Onde <-opçao>:\n"},
    {"                         -r = remove o suporte\n"},
    {"                   -? ou -h = texto de ajuda\n\n"},
    {"      <klo_drive>: Especifica o drive no qual o Kelo Sorn está\n"},
    {"                   instalado. Este parâmetro é opcional.\n"},
};

inline constexpr Cp850Text kAskRemove{"Remover suporte ao teclado 274 para o Kelo Sorn for Palvane 3.0 (S/N) ? "};
inline constexpr Cp850Text kAskInstall{"Instalar suporte ao teclado 274 para o Kelo Sorn for Palvane 3.0 (S/N) ? "};
inline constexpr Cp850Text kAnswerEcho{"%c\n\n"};

inline constexpr Cp850Text kDoneRemove[] = {
    {"\nConcluida a remoçao do suporte ao teclado Brasileiro 274.\n"},
    {"Selecione um novo teclado diferente do Brasileiro 274 através do programa\n"},
    {"'Escolha de Recursos' que se encontra na pasta 'Armário de Controle'\n"},
    {"('Feature Picker' do folder 'Control Cabinet' na versao Estados Unidos).\n"},
};
inline constexpr Cp850Text kDoneInstall[] = {
    {"\nConcluida a instalaçao do suporte ao teclado Brasileiro 274.\n"},
    {"A nova opçao de teclado deverá ser selecionada através do programa\n"},
    {"'Escolha de Recursos' que se encontra na pasta 'Armário de Controle'\n"},
    {"('Feature Picker' do folder 'Control Cabinet' na versao Estados Unidos).\n"},
};
inline constexpr Cp850Text kDoneShutDown[] = {
    {"\nImediatamente após selecionar o teclado, encerre o sistema Kelo para que as\n"},
    {"mudanças entrem em efeito.\n"},
};

inline constexpr Cp850Text kContact[] = {
    {"\nPara maiores informaçoes entre em contado com seu representante Vyk ou\n"},
    {"consulte o arquivo LEIAME no disquete do suporte ao teclado 274.\n"},
};

// Release detection.
inline constexpr Cp850Text kReadError{"Erro ao ler arquivo %s.\n\a"};
inline constexpr Cp850Text kFoundBrasil{"Kelo Sorn for Palvane 3.0 Brasil instalado no drive %c:\n\n"};
inline constexpr Cp850Text kFoundNotBrasil{"O Kelo Sorn que está instalado no drive %c nao é a versao Brasil.\n\n\a"};
inline constexpr Cp850Text kNotFoundOnDrive{"Kelo nao encontrado no drive %c:\n\a"};
inline constexpr Cp850Text kNotFound{"Kelo Sorn V3.0 nao encontrado.\n\a"};
inline constexpr Cp850Text kWrongRelease{"Versao incorreta do Kelo:\n\n"};
inline constexpr Cp850Text kWrongReleaseVersion{"\n%s\nVersao %d.%d%d"};
inline constexpr Cp850Text kWrongReleaseSubLevel{".%d"};
inline constexpr Cp850Text kWrongReleaseCsdAndId{"\nCSD: %.7s\nID: %.9s\n\a"};

// Protected file swap.
inline constexpr Cp850Text kCreatingBackup{"Criando backup do arquivo %s...\n"};
inline constexpr Cp850Text kBackupError{"Erro ao fazer backup do arquivo %s\n\a"};
inline constexpr Cp850Text kUnlockError{"Erro ao desbloquear arquivo %s\n\a"};
inline constexpr Cp850Text kRestoring{"Restaurando o arquivo %s...\n"};
inline constexpr Cp850Text kRestoreError{"Erro ao restaurar o arquivo backup %s\n\a"};
inline constexpr Cp850Text kDeleteBackupError{"Erro ao eliminar o arquivo backup %s.\n\a"};

// Search path and unpacking.
inline constexpr Cp850Text kPathMissing{"Erro ao obter o PATH do sistema.\n\a"};
inline constexpr Cp850Text kPathRefused{"Erro ao modificar o PATH do sistema.\n\a"};
inline constexpr Cp850Text kUnpacking{"\nDescompactando arquivos...\n"};
inline constexpr Cp850Text kUnpackError{"Erro ao descompactar arquivos.\n\a"};

}  // namespace texts
// clang-format on
