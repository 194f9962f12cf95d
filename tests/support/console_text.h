// The installer's console texts as it prints them: code page 850 bytes,
// each line ending in '\n', as the fake host records them. Written here
// with escapes, so the expectations do not share the program's own
// conversion table. On a pipe or a terminal the Linux host ends each line
// with CR LF: crlf() gives the bytes a built program writes there.
#pragma once

#include <string>

// Each '\n' of text as CR LF.
std::string crlf(const std::string& text);

extern const std::string kBannerText;
extern const std::string kHelpText;
extern const std::string kFoundOnDriveCText;
extern const std::string kNotFoundText;          // "Kelo Sorn V3.0 nao encontrado.\n\a", after a scan
extern const std::string kNotFoundOnDriveCText;  // "Kelo nao encontrado no drive C:\n\a"
extern const std::string kAskInstallText;        // the question, which ends without a line end
extern const std::string kAskRemoveText;
extern const std::string kDoneInstallText;  // the closing texts, shut-down advice included
extern const std::string kDoneRemoveText;
extern const std::string kUnpackingText;    // "\nDescompactando arquivos...\n"
extern const std::string kUnpackErrorText;  // "Erro ao descompactar arquivos.\n\a"
extern const std::string kContactText;      // closes every failed run

// The warning for a release of another edition on drive.
std::string not_brasil_text(char drive);
