// The program's texts on a terminal: in the locale's charset, the unpacking
// tool's lines among them, and escapes from an answer or a release record
// shown rather than carried out.

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "console_text.h"
#include "e2e_fixture.h"
#include "release_record.h"
#include "scratch_tree.h"
#include "terminal_run.h"

namespace {

// text from code page 850 into charset, by the C library's converter.
std::string iconv_from_cp850(const std::string& text, const char* charset) {
  const iconv_t converter = iconv_open(charset, "CP850");
  if (converter == reinterpret_cast<iconv_t>(-1)) return "<no converter>";
  std::string out(text.size() * 4, '\0');
  char* in_at = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  char* out_at = out.data();
  std::size_t out_left = out.size();
  const bool converted =
      iconv(converter, &in_at, &in_left, &out_at, &out_left) != static_cast<std::size_t>(-1) && in_left == 0;
  iconv_close(converter);
  return converted ? out.substr(0, out.size() - out_left) : "<refused>";
}

// A whole installation with standard output on the terminal: every text,
// the unpacking tool's lines among them, in the charset the locale names,
// whether that locale is generated here or not; "C" and no locale at all
// (env -i) are UTF-8. A Latin charset gets the box in plain ASCII, a code
// page 850 terminal the bytes a pipe gets.
TEST_F(TeclinsEndToEnd, OnATerminalEveryLineIsInTheLocalesCharset) {
  const std::string cp850 = installation_output();
  std::string boxed_in_ascii = cp850;
  for (char& c : boxed_in_ascii) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0xDA || byte == 0xBF || byte == 0xC0 || byte == 0xD9) c = '+';
    if (byte == 0xC4) c = '-';
    if (byte == 0xB3) c = '|';
  }
  const std::string utf8 = iconv_from_cp850(cp850, "UTF-8");
  const std::string latin1 = iconv_from_cp850(boxed_in_ascii, "ISO-8859-1");
  ASSERT_NE(utf8.find("\xE2\x94\x8C TECLINS"), std::string::npos) << utf8;
  ASSERT_NE(utf8.find("instala\xC3\xA7\x61o"), std::string::npos) << utf8;
  ASSERT_NE(latin1.find("instala\xE7\x61o"), std::string::npos) << latin1;
  const struct {
    const char* name;
    const char* locale;  // LANG; nullptr: the program run under env -i
    const std::string& expected;
    bool adds_cr = false;  // the terminal shows LF as CR LF, as a user's does: no line ends CR CR LF
  } cases[] = {
      {"LANG=C", "C", utf8},
      {"env -i", nullptr, utf8},
      {"LANG=C.UTF-8", "C.UTF-8", utf8},
      {"LANG=C.UTF-8, a terminal that adds the CR", "C.UTF-8", utf8, true},
      {"LANG=pt_BR.ISO-8859-1", "pt_BR.ISO-8859-1", latin1},
      {"LANG=pt_BR.ISO-8859-1, a terminal that adds the CR", "pt_BR.ISO-8859-1", latin1, true},
      {"LANG=pt_BR.IBM850", "pt_BR.IBM850", cp850},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lay_out_drive_c();
    TerminalRun run = terminal_run({}, "s");
    run.output_on_terminal = true;
    run.output_processed = c.adds_cr;
    if (c.locale != nullptr) {
      for (const char* unset : {"LC_ALL=", "LC_CTYPE="}) set_environment(&run, unset);
      set_environment(&run, std::string("LANG=") + c.locale);
    } else {
      std::vector<std::string> argv = {"env", "-i"};
      for (const std::string& entry : run.environment) argv.push_back(entry);
      argv.push_back(run.program);
      run.argv = argv;
      run.program = "/usr/bin/env";
    }
    const TerminalResult result = run_on_terminal(run);
    EXPECT_EQ(result.exit_status, 0) << result.errors;
    EXPECT_EQ(result.output, c.expected);
  }
}

// The unpacking tool run by hand writes plain Linux lines; started by the
// installer, it writes as the installer's console does, in the form the
// installer names (a junk form is no form: plain lines again).
TEST_F(TeclinsEndToEnd, TheUnpackingToolsLinesByHandAndUnderTheInstaller) {
  std::string lf_lines;
  for (const ProtectedName& name : kProtectedNames) lf_lines += std::string(name.kelo_target) + "\n";
  const struct {
    const char* form;  // TECLINS_CONSOLE; nullptr: unset
    std::string expected;
  } cases[] = {
      {nullptr, lf_lines},         {"as-is crlf", crlf(lf_lines)}, {"utf-8 crlf", crlf(lf_lines)},
      {"iso-8859-1 lf", lf_lines}, {"klingon crlf", lf_lines},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form != nullptr ? c.form : "(by hand)");
    lay_out_drive_c();
    TerminalRun run;
    run.program = ABRIDR_PROGRAM;
    run.argv = {"abridr", "A:\\TECLINS.PAK", "C:"};
    run.environment = {"KELO_DRIVE_A=" + drive_a.string(), "KELO_DRIVE_C=" + drive_c.string()};
    run.environment.push_back(std::string("TECLINS_CONSOLE=") + (c.form != nullptr ? c.form : ""));
    if (c.form == nullptr) {  // Unset: under env -u.
      run.argv = {"env", "-u", "TECLINS_CONSOLE", ABRIDR_PROGRAM, "A:\\TECLINS.PAK", "C:"};
      run.program = "/usr/bin/env";
    }
    const TerminalResult result = run_on_terminal(run);
    EXPECT_EQ(result.exit_status, 0) << result.errors;
    EXPECT_EQ(result.output, c.expected);
  }
}

// Esc as the answer: its echo reaches the terminal as a glyph or a caret
// form, so the contact text after it is shown rather than swallowed by a
// control string the terminal thinks has begun.
TEST_F(TeclinsEndToEnd, OnATerminalAnEscapeAnswerIsShownNotCarriedOut) {
  const struct {
    const char* locale;
    std::string shown_echo;
    std::string contact;  // how the contact text begins there
  } cases[] = {
      {"C.UTF-8", "\xE2\x86\x90\r\n\r\n", "Para maiores informa\xC3\xA7oes"},
      {"C", "\xE2\x86\x90\r\n\r\n", "Para maiores informa\xC3\xA7oes"},
      {"pt_BR.ISO-8859-1", "^[\r\n\r\n", "Para maiores informa\xE7oes"},
      {"pt_BR.CP850", "^[\r\n\r\n", ""},
  };
  for (const auto& c : cases) {
    TerminalRun run = terminal_run({}, "\x1b");
    run.output_on_terminal = true;
    set_environment(&run, std::string("LC_ALL=") + c.locale);
    const TerminalResult result = run_on_terminal(run);
    EXPECT_EQ(result.exit_status, 255) << c.locale;
    EXPECT_EQ(result.output.find('\x1b'), std::string::npos) << c.locale;
    if (c.contact.empty()) {  // Code page 850 as it is: the bytes a pipe gets, but for the echo.
      EXPECT_EQ(result.output,
                crlf(kBannerText + kFoundOnDriveCText + kAskInstallText) + c.shown_echo + crlf(kContactText));
    } else {
      const std::string tail = c.shown_echo + "\r\n" + c.contact + " entre em contado";
      EXPECT_NE(result.output.find("(S/N) ? " + tail), std::string::npos) << result.output;
    }
  }
}

// A release record whose fields hold escape sequences (clear the screen,
// set the title, colours, a C1 control sequence, a device-control string)
// is shown on a terminal as text; the bell in it still rings.
TEST_F(TeclinsEndToEnd, OnATerminalEscapesInTheReleaseRecordAreShownNotCarriedOut) {
  ReleaseFields fields;
  fields.version = 0x31;  // Version 3.1: the record's fields are printed.
  fields.component_name = "Kelo\x1b[2J\x1b]0;owned\a";
  fields.csd_level = "\x1b[31mX\x9b";
  fields.component_id =
      "\x9b"
      "2J\x1bP1;2|";
  write_file(drive_c / "KLO/INSTALL/VERSINFO.KLO", release_record(fields));
  TerminalRun run = terminal_run({"c:"}, "");
  run.output_on_terminal = true;
  set_environment(&run, "LC_ALL=pt_BR.CP850");
  const TerminalResult result = run_on_terminal(run);
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_EQ(result.output, crlf(kBannerText +
                                "Versao incorreta do Kelo:\n\n"
                                "\nKelo^[[2J^[]0;owned\a\nVersao 3.10"
                                "\nCSD: ^[[31mXM-^[\nID: M-^[2J^[P1;2|\n\a" +
                                kContactText));
}

}  // namespace
