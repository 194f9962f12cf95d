// End-to-end runs of the built program: a Kelo tree in a temporary
// directory, the program on drive A beside its package, a pseudo-terminal as
// the console keyboard and standard output on a pipe, so every byte the
// program writes is compared.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <linux/landlock.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "console_text.h"
#include "package_writer.h"
#include "plain_user.h"
#include "protected_names.h"
#include "release_record.h"
#include "scratch_tree.h"
#include "terminal_run.h"

namespace fs = std::filesystem;

namespace {

// The kernel's Landlock version, 0 where it has none.
int landlock_abi() {
  const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi < 0 ? 0 : static_cast<int>(abi);
}

// A ustar package holding the new version of each protected file: its
// bytes are the marker and the file's name.
void write_package(const fs::path& path, const std::string& marker = "new ") {
  std::vector<PackageMember> members;
  for (const ProtectedName& name : kProtectedNames) members.push_back({name.target, marker + name.target});
  write_file(path, make_package(members));
}

// The whole output of an installation answered S, in code page 850: one
// code page and one line end, the unpacking tool's lines included.
std::string installation_output() {
  std::string expected = crlf(kBannerText + kFoundOnDriveCText + kAskInstallText + "s\n\n");
  for (const ProtectedName& name : kProtectedNames)
    expected += crlf("Criando backup do arquivo " + std::string(name.kelo_target) + "...\n");
  expected += crlf(kUnpackingText);
  for (const ProtectedName& name : kProtectedNames)
    expected += crlf(std::string(name.kelo_target) + "\n");  // The unpacking tool's own lines, as ours.
  return expected + crlf(kDoneInstallText);
}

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

class TeclinsEndToEnd : public ::testing::Test {
 protected:
  fs::path root;
  fs::path drive_a;
  fs::path drive_c;

  void SetUp() override {
    root = make_scratch_directory("teclins-e2e");
    ASSERT_NE(root, "");
    drive_a = root / "diskette";
    drive_c = root / "kelo";
    fs::create_directories(drive_a);
    fs::copy_file(TECLINS_PROGRAM, drive_a / "TECLINS");
    write_package(drive_a / "TECLINS.PAK");
    lay_out_drive_c();
  }

  void lay_out_drive_c() {
    remove_tree(drive_c);
    write_file(drive_c / "KLO/INSTALL/VERSINFO.KLO", release_record());
    for (const ProtectedName& name : kProtectedNames)
      write_file(drive_c / name.target, std::string("original ") + name.target);
    write_file(drive_c / kKeloUnpackingProgramName, kKeloUnpackingProgram);
  }

  void TearDown() override { remove_tree(root); }

  TerminalResult run(const std::vector<std::string>& arguments, const std::string& keys) {
    return run_on_terminal(terminal_run(arguments, keys));
  }

  // Sets NAME=value in a run's environment, in place of an entry of that name.
  static void set_environment(TerminalRun* run, const std::string& entry) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    for (std::string& e : run->environment)
      if (e.compare(0, name.size(), name) == 0) e = entry;
    if (std::find(run->environment.begin(), run->environment.end(), entry) == run->environment.end())
      run->environment.push_back(entry);
  }

  // A run as run() makes it, for a test to change first.
  TerminalRun terminal_run(const std::vector<std::string>& arguments, const std::string& keys) {
    TerminalRun run;
    run.program = (drive_a / "TECLINS").string();
    run.argv = {"teclins"};  // The host names it by its drive: A:\TECLINS.
    run.argv.insert(run.argv.end(), arguments.begin(), arguments.end());
    run.environment = {"KELO_DRIVE_A=" + drive_a.string(),
                       "KELO_DRIVE_C=" + drive_c.string(),
                       "KELO_ABRIDR=" ABRIDR_PROGRAM,
                       "PATH=/usr/bin:/bin",
                       "LANG=C.UTF-8",
                       "LC_ALL="};
    run.keys = keys;
    return run;
  }
};

// The program starts as a plain C program does: it loads no C++ runtime
// (a function's static with a guard, an exception or a stream would pull
// it in).
TEST(TeclinsProgram, LoadsNoCxxRuntime) {
  if (E2E_SANITIZED) GTEST_SKIP() << "a sanitizer build: its runtimes bring their own libraries";
  std::FILE* pipe = popen("readelf -d '" TECLINS_PROGRAM "' 2>&1", "r");
  ASSERT_NE(pipe, nullptr);
  std::string needed;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr)
    if (std::strstr(line, "(NEEDED)") != nullptr) needed += line;
  ASSERT_EQ(pclose(pipe), 0) << "readelf could not read the program";
  EXPECT_NE(needed.find("libc.so"), std::string::npos) << needed;
  for (const char* runtime : {"libstdc++", "libgcc_s", "libm."})
    EXPECT_EQ(needed.find(runtime), std::string::npos) << needed;
}

TEST_F(TeclinsEndToEnd, HelpRun) {
  for (const char* option : {"-?", "--help"}) {
    SCOPED_TRACE(option);
    const TerminalResult result = run({option}, "");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, crlf(kBannerText + kHelpText));
    EXPECT_EQ(result.errors, "");
  }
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

TEST_F(TeclinsEndToEnd, DeclinedRunTouchesNothing) {
  const TerminalResult result = run({}, "n");
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_EQ(result.output, crlf(kBannerText + kFoundOnDriveCText + kAskInstallText + "n\n\n" + kContactText));
  for (const ProtectedName& name : kProtectedNames)
    EXPECT_FALSE(fs::exists(drive_c / name.backup)) << name.target;
}

TEST_F(TeclinsEndToEnd, InstallThenInstallAgainThenRemove) {
  TerminalResult result = run({}, "s");
  EXPECT_EQ(result.exit_status, 0);
  std::string expected = installation_output();
  EXPECT_EQ(result.output, expected);
  EXPECT_EQ(result.errors, "");
  for (const ProtectedName& name : kProtectedNames) {
    EXPECT_EQ(read_file(drive_c / name.target), std::string("new ") + name.target);
    EXPECT_EQ(read_file(drive_c / name.backup), std::string("original ") + name.target);
  }

  // A second installation keeps the backups of the first.
  result = run({"c:"}, "S");
  EXPECT_EQ(result.exit_status, 0);
  for (const ProtectedName& name : kProtectedNames)
    EXPECT_EQ(read_file(drive_c / name.backup), std::string("original ") + name.target);

  result = run({"-r"}, "s");
  EXPECT_EQ(result.exit_status, 0);
  expected = crlf(kBannerText + kFoundOnDriveCText + kAskRemoveText + "s\n\n");
  for (const ProtectedName& name : kProtectedNames)
    expected += crlf("Restaurando o arquivo " + std::string(name.kelo_target) + "...\n");
  expected += crlf(kDoneRemoveText);
  EXPECT_EQ(result.output, expected);
  for (const ProtectedName& name : kProtectedNames) {
    EXPECT_EQ(read_file(drive_c / name.target), std::string("original ") + name.target);
    EXPECT_FALSE(fs::exists(drive_c / name.backup)) << name.target;
  }
}

TEST_F(TeclinsEndToEnd, CursorKeyEchoesItsFirstCodeAndAborts) {
  const TerminalResult result = run({}, "\x1b[A");
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_EQ(result.output,
            crlf(kBannerText + kFoundOnDriveCText + kAskInstallText + "\xE0\n\n" + kContactText));
}

TEST_F(TeclinsEndToEnd, WithoutAKeyboardTheRunEndsLikeADeclinedAnswer) {
  TerminalRun run;
  run.program = (drive_a / "TECLINS").string();
  run.argv = {"teclins"};
  run.environment = {"KELO_DRIVE_A=" + drive_a.string(), "KELO_DRIVE_C=" + drive_c.string()};
  run.no_terminal = true;
  const TerminalResult result = run_on_terminal(run);
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_EQ(result.output,
            crlf(kBannerText + kFoundOnDriveCText + kAskInstallText + "\xFF\n\n" + kContactText));
}

TEST_F(TeclinsEndToEnd, FailedUnpackIsReportedAfterTheBackups) {
  write_file(drive_a / "TECLINS.PAK", "not an archive");
  const TerminalResult result = run({}, "s");
  EXPECT_EQ(result.exit_status, 255);
  const std::string tail = crlf(kUnpackingText + kUnpackErrorText + kContactText);
  ASSERT_GE(result.output.size(), tail.size());
  EXPECT_EQ(result.output.substr(result.output.size() - tail.size()), tail);
  EXPECT_NE(result.errors.find("TECLINS.PAK"), std::string::npos) << result.errors;
  for (const ProtectedName& name : kProtectedNames)
    EXPECT_EQ(read_file(drive_c / name.target), std::string("original ") + name.target);
}

// The package is looked for on the drive the program was started from, as
// the command that started it names it: a TECLINS on the diskette that is a
// link to an installed teclins still starts from the diskette, and one
// started by a path off every drive looks in the current directory, wherever
// its file lies. Only a bare name found along PATH is placed by the file
// the system ran. The current directory holds a package of its own, so the
// installed files tell which package was unpacked.
struct StartCase {
  const char* name;
  bool diskette_link;  // A:\TECLINS a link to the installed teclins, else a copy of it
  const char* start;   // the path started, relative to the scratch directory; nullptr: "TECLINS" along PATH
  const char* installed;  // the marker of the package expected on drive C
};

constexpr StartCase kStartCases[] = {
    {"LinkOnTheDiskette", true, "diskette/TECLINS", "new "},
    {"LinkOnTheDisketteReachedThroughALink", true, "media/TECLINS", "new "},
    {"BareNameAlongPath", false, nullptr, "new "},
    {"InstalledProgramByItsPath", true, "installed/bin/teclins", "here "},
    {"LinkOffTheDrivesToTheDiskette", false, "elsewhere/teclins", "here "},
};

TEST_F(TeclinsEndToEnd, PackageIsLookedForWhereTheProgramWasStartedFrom) {
  fs::create_directories(root / "installed/bin");
  fs::copy_file(TECLINS_PROGRAM, root / "installed/bin/teclins");
  fs::create_directories(root / "elsewhere");
  fs::create_symlink(drive_a / "TECLINS", root / "elsewhere/teclins");
  fs::create_directory_symlink(drive_a, root / "media");
  fs::create_directories(root / "work");
  write_package(root / "work/TECLINS.PAK", "here ");

  for (const StartCase& c : kStartCases) {
    SCOPED_TRACE(c.name);
    lay_out_drive_c();
    fs::remove(drive_a / "TECLINS");
    if (c.diskette_link)
      fs::create_symlink(root / "installed/bin/teclins", drive_a / "TECLINS");
    else
      fs::copy_file(TECLINS_PROGRAM, drive_a / "TECLINS");
    TerminalRun run;
    if (c.start != nullptr) {
      run.argv = {(root / c.start).string()};
    } else {
      run.program = "/bin/sh";
      run.argv = {"sh", "-c", "exec TECLINS"};
    }
    run.environment = {"KELO_DRIVE_A=" + drive_a.string(),
                       "KELO_DRIVE_C=" + drive_c.string(),
                       "KELO_ABRIDR=" ABRIDR_PROGRAM,
                       "PATH=" + drive_a.string() + ":/usr/bin:/bin",
                       "LANG=C.UTF-8",
                       "LC_ALL="};
    run.directory = (root / "work").string();
    run.keys = "s";
    const TerminalResult result = run_on_terminal(run);
    EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
    for (const ProtectedName& name : kProtectedNames)
      EXPECT_EQ(read_file(drive_c / name.target), c.installed + std::string(name.target));
  }
}

// `teclins | head`: the reader of the output goes away at the question.
// The installation goes on to its end all the same, the unpacking tool's
// listing lost with the rest of the output.
TEST_F(TeclinsEndToEnd, AReaderOfTheOutputThatGoesAwayStopsNothing) {
  TerminalRun run = terminal_run({}, "s");
  run.close_output_after = "? ";
  const TerminalResult result = run_on_terminal(run);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, crlf(kBannerText + kFoundOnDriveCText + kAskInstallText));
  for (const ProtectedName& name : kProtectedNames) {
    EXPECT_EQ(read_file(drive_c / name.target), std::string("new ") + name.target);
    EXPECT_EQ(read_file(drive_c / name.backup), std::string("original ") + name.target);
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

// A PATH so long that, with the system directory in front, no command could
// be started with it: refused before the question, nothing touched.
TEST_F(TeclinsEndToEnd, APathNoCommandCouldGetIsRefusedBeforeTheQuestion) {
  TerminalRun run = terminal_run({}, "s");
  std::string path = "/usr/bin:/bin:";
  path += std::string(131066 - path.size(), 'x');  // The longest a program takes: "PATH=" and 32 pages.
  set_environment(&run, "PATH=" + path);
  const TerminalResult result = run_on_terminal(run);
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_EQ(result.output, crlf(kBannerText + kFoundOnDriveCText +
                                "Erro ao modificar o PATH do sistema.\n\a" + kContactText));
  for (const ProtectedName& name : kProtectedNames) {
    EXPECT_EQ(read_file(drive_c / name.target), std::string("original ") + name.target);
    EXPECT_FALSE(fs::exists(drive_c / name.backup)) << name.target;
  }
}

// The lines of text led by prefix ("teclins: ").
std::vector<std::string> lines_led_by(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  return lines;
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// KELO_TRACE changes nothing of what the program prints: the same bytes on
// standard output unset, set to 1 (the trace on standard error, the
// unpacking tool's lines among the installer's) and set to a file (standard
// error empty, the same lines appended to the file).
TEST_F(TeclinsEndToEnd, TraceOnRequestLeavesTheOutputAsItWas) {
  const TerminalResult plain = run({}, "s");
  ASSERT_EQ(plain.exit_status, 0);
  EXPECT_EQ(plain.errors, "");

  lay_out_drive_c();
  TerminalRun traced = terminal_run({}, "s");
  set_environment(&traced, "KELO_TRACE=1");
  const TerminalResult on_stderr = run_on_terminal(traced);
  EXPECT_EQ(on_stderr.exit_status, 0);
  EXPECT_EQ(on_stderr.output, plain.output);
  const std::vector<std::string> teclins_lines = lines_led_by(on_stderr.errors, "teclins: ");
  const std::vector<std::string> abridr_lines = lines_led_by(on_stderr.errors, "abridr: ");
  EXPECT_EQ(teclins_lines.size() + abridr_lines.size(),
            static_cast<std::size_t>(std::count(on_stderr.errors.begin(), on_stderr.errors.end(), '\n')))
      << on_stderr.errors;
  const std::string a = drive_a.string();
  const std::string c = drive_c.string();
  for (const std::string& line : std::vector<std::string>{
           "teclins: drive A: " + a,
           "teclins: drive C: " + c,
           "teclins: start: teclins (" + a + "/TECLINS) is A:\\TECLINS",
           "teclins: open_read C:\\KLO\\INSTALL\\VERSINFO.KLO -> " + c + "/KLO/INSTALL/VERSINFO.KLO: ok",
           "teclins: read C:\\KLO\\INSTALL\\VERSINFO.KLO: 150 bytes",
           "teclins: read_key: 0x73 's'",
           "teclins: copy_new C:\\KLO\\TCLD.COM -> " + c + "/KLO/TCLD.COM to C:\\KLO\\TCLD.ORG -> " + c +
               "/KLO/TCLD.ORG: ok",
           "teclins: run_command C:\\KLO\\ABRIDR.EXE -> " + c + "/KLO/ABRIDR.EXE, run by the stand-in " +
               fs::canonical(ABRIDR_PROGRAM).string() +
               " (KELO_ABRIDR) with arguments A:\\TECLINS.PAK C:: exited with status 0",
           "teclins: exit 0 (status 0)",
       })
    EXPECT_TRUE(has_line(teclins_lines, line)) << line << "\nin:\n" << on_stderr.errors;
  if (landlock_abi() > 0) {
    const std::string held =
        "confine writes to drive C: held by Landlock (ABI " + std::to_string(landlock_abi()) + ")";
    EXPECT_TRUE(has_line(teclins_lines, "teclins: " + held)) << on_stderr.errors;
    EXPECT_TRUE(has_line(abridr_lines, "abridr: " + held)) << on_stderr.errors;
  }
  EXPECT_TRUE(has_line(abridr_lines, "abridr: arguments: A:\\TECLINS.PAK C:")) << on_stderr.errors;
  EXPECT_TRUE(has_line(abridr_lines, "abridr: walk A:\\TECLINS.PAK -> " + a + "/TECLINS.PAK (a file)"));
  EXPECT_EQ(lines_led_by(on_stderr.errors, "abridr: place ").size(), 4u) << on_stderr.errors;

  lay_out_drive_c();
  const fs::path trace_file = root / "trace.log";
  set_environment(&traced, "KELO_TRACE=" + trace_file.string());
  const TerminalResult to_file = run_on_terminal(traced);
  EXPECT_EQ(to_file.exit_status, 0);
  EXPECT_EQ(to_file.output, plain.output);
  EXPECT_EQ(to_file.errors, "");
  const std::string written = read_file(trace_file);
  EXPECT_EQ(lines_led_by(written, "teclins: "), teclins_lines);
  EXPECT_EQ(lines_led_by(written, "abridr: ").size(), abridr_lines.size());
}

// A drive the user may not write is said before the question too: the
// backups would fail.
TEST_F(TeclinsEndToEnd, ADriveTheUserMayNotWriteIsSaidBeforeTheQuestion) {
  PlainUser user;
  const std::string no_plain_user = find_plain_user(&user);
  if (!no_plain_user.empty()) GTEST_SKIP() << no_plain_user;
  chmod(root.c_str(), 0755);  // The tree stays this process's: to the plain user it is another's.
  TerminalRun run = terminal_run({}, "n");
  run.errors_on_terminal = true;
  if (user.switch_needed) {
    run.user = static_cast<int>(user.uid);
    run.group = static_cast<int>(user.gid);
  }
  const TerminalResult result = run_on_terminal(run);
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_EQ(result.output, crlf(kBannerText + kFoundOnDriveCText + kAskInstallText + "n\n\n" + kContactText));
  EXPECT_EQ(result.errors, "teclins: drive C: this user may not write in " + (drive_c / "KLO").string() +
                               " (Permission denied): the run would fail after the backups: answer N; run it "
                               "as the tree's owner, or mount the volume with uid=$(id -u)\n");
}

// The lines that end a failed run for a person at a terminal (LANG=C.UTF-8),
// after the one that says why.
const std::string kPointer =
    "teclins: every step: run it again with KELO_TRACE=1; what to do: TROUBLESHOOTING in man teclins "
    "(SOLU\xC3\x87\xC3\x83O DE PROBLEMAS in man -L pt_BR teclins)\n";

// A failed run tells a person at a terminal why and where to look, on
// standard error; a declined question, the help, a pipe and a trace already
// on get nothing, and standard output is the same in every case.
TEST_F(TeclinsEndToEnd, AFailureOnATerminalSaysWhyAndPointsAtTheTraceAndTheManualPage) {
  const std::string why_unset = "teclins: why: drive C: KELO_DRIVE_C is set empty: no such drive\n";
  const std::string not_found = crlf(kBannerText + kNotFoundText + kContactText);
  const std::string declined =
      crlf(kBannerText + kFoundOnDriveCText + kAskInstallText + "n\n\n" + kContactText);
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    std::string output;
    const char* keys;
    int status;
    bool drive_c_unset;
    bool traced;  // the trace on, to a file
    bool errors_on_terminal;
    std::string errors;
  } cases[] = {
      {"failure", {}, not_found, "", 255, true, false, true, why_unset + kPointer},
      {"failure, errors on a pipe", {}, not_found, "", 255, true, false, false, ""},
      {"failure, the trace on", {}, not_found, "", 255, true, true, true, ""},
      {"declined", {}, declined, "n", 255, false, false, true, ""},
      {"help", {"--help"}, crlf(kBannerText + kHelpText), "", 0, false, false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TerminalRun run = terminal_run(c.arguments, c.keys);
    set_environment(&run, "KELO_DRIVE_C=" + (c.drive_c_unset ? std::string() : drive_c.string()));
    set_environment(&run, "KELO_TRACE=" + (c.traced ? (root / "trace.log").string() : std::string()));
    run.errors_on_terminal = c.errors_on_terminal;
    const TerminalResult result = run_on_terminal(run);
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.errors, c.errors);
  }
}

// The reasons only the host knows: the drive another run holds and that
// run, and sudo's dropped variables; and of a scan, the release passed over
// rather than another drive's empty mount point.
TEST_F(TeclinsEndToEnd, AFailureOnATerminalNamesWhatOnlyTheHostKnows) {
  {
    SCOPED_TRACE("held");
    const int held = open(drive_c.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    TerminalRun run = terminal_run({}, "s");
    run.errors_on_terminal = true;
    const TerminalResult result = run_on_terminal(run);
    close(held);
    EXPECT_EQ(result.exit_status, 255);
    const std::string why = "teclins: why: lock_drive C:\\ -> " + drive_c.string() +
                            ": in use: another run holds the folder (process " + std::to_string(getpid()) +
                            ")\n";
    EXPECT_EQ(result.errors, why + kPointer);
  }
  {
    SCOPED_TRACE("a release passed over, another drive empty");
    ReleaseFields fields;
    fields.version = 0x21;
    write_file(drive_c / "KLO/INSTALL/VERSINFO.KLO", release_record(fields));
    fs::create_directories(root / "mnt");
    TerminalRun run = terminal_run({}, "");
    set_environment(&run, "KELO_DRIVE_D=" + (root / "mnt").string());
    run.errors_on_terminal = true;
    const TerminalResult result = run_on_terminal(run);
    lay_out_drive_c();
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_EQ(result.errors,
              "teclins: why: release C: passed over: version 2.1 (0x21), 3.0 wanted\n" + kPointer);
  }
  {
    SCOPED_TRACE("sudo");
    TerminalRun run = terminal_run({}, "");
    set_environment(&run, "KELO_DRIVE_A=");
    set_environment(&run, "KELO_DRIVE_C=");
    set_environment(&run, "SUDO_USER=someone");
    run.errors_on_terminal = true;
    const TerminalResult result = run_on_terminal(run);
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_NE(result.errors.find("teclins: sudo drops the variables you exported: put them on its command "
                                 "line, as sudo KELO_DRIVE_C=/mnt/kelo KELO_TRACE=1 teclins\n"),
              std::string::npos)
        << result.errors;
  }
}

// The host's own options and notes. On pipes standard error stays empty
// and standard output is the installer's own, byte for byte; on a terminal
// an argument that looks meant for the host earns one note there.
TEST_F(TeclinsEndToEnd, TheHostsOptionsAndItsNotesOnArguments) {
  const std::string help = crlf(kBannerText + kHelpText);
  const std::string declined_install =
      crlf(kBannerText + kFoundOnDriveCText + kAskInstallText + "n\n\n" + kContactText);
  const std::string declined_removal =
      crlf(kBannerText + kFoundOnDriveCText + kAskRemoveText + "n\n\n" + kContactText);
  const std::string drives = "drives are named by KELO_DRIVE_<L>, as KELO_DRIVE_C=";
  const std::string existing = root.string();
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    int status;
    std::string output;
    std::string note;  // on a terminal; on a pipe nothing
  } cases[] = {
      {"version", {"--version"}, 0, "teclins 2.1\n", ""},
      {"version after a drive", {"c:", "--version", "-h"}, 0, "teclins 2.1\n", ""},
      {"help before version", {"-h", "--version"}, 0, help, ""},
      {"long help", {"--help", "-r"}, 0, help, ""},
      {"long removal", {"--remove"}, 255, declined_removal, ""},
      {"a path read as help",
       {"/home/user/kelo"},
       0,
       help,
       "teclins: \"/home/user/kelo\" is read as the help option /h, not as a place; " + drives +
           "/home/user/kelo teclins\n"},
      {"a path read as removal",
       {"/run/media/user/KELO"},
       255,
       declined_removal,
       "teclins: \"/run/media/user/KELO\" is read as the removal option /r, not as a place; " + drives +
           "/run/media/user/KELO teclins\n"},
      {"an existing directory",
       {existing.substr(existing.rfind('/') + 1)},
       255,
       declined_install,
       "teclins: \"" + existing.substr(existing.rfind('/') + 1) +
           "\" is ignored: no place is given on the command line; " + drives +
           existing.substr(existing.rfind('/') + 1) + " teclins\n"},
      {"an unknown long option",
       {"--force"},
       255,
       declined_install,
       "teclins: --force is no option of teclins and is ignored (its options: -r or --remove, -h, -? or "
       "--help, --version); " +
           drives + "/mnt/kelo teclins\n"},
      {"the Kelo options", {"-x", "/x", "c:"}, 255, declined_install, ""},
  };
  for (const auto& c : cases) {
    for (const bool on_terminal : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (on_terminal ? ", errors on a terminal" : ", on pipes"));
      TerminalRun run = terminal_run(c.arguments, "n");
      run.directory = root.parent_path().string();
      run.errors_on_terminal = on_terminal;
      const TerminalResult result = run_on_terminal(run);
      EXPECT_EQ(result.exit_status, c.status);
      EXPECT_EQ(result.output, c.output);
      EXPECT_EQ(result.errors, on_terminal ? c.note : "");
    }
  }
}

// Said before the question, to a person at a terminal: what would make the
// run fail after the backups. The run goes its own way (answered N here:
// nothing written); on a pipe nothing is said.
TEST_F(TeclinsEndToEnd, WhatWouldFailAfterTheBackupsIsSaidBeforeTheQuestion) {
  const std::string answer_no = ": the run would fail after the backups: answer N\n";
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    void (*arrange)(const fs::path& drive_c, TerminalRun*);
    std::string note;
  } cases[] = {
      {"no KLO\\ABRIDR.EXE",
       {},
       [](const fs::path& c, TerminalRun*) { fs::remove(c / kKeloUnpackingProgramName); },
       "teclins: drive C: holds no KLO\\ABRIDR.EXE (the installation's own unpacking tool, which must be "
       "there)" +
           answer_no},
      {"no stand-in",
       {},
       [](const fs::path&, TerminalRun* run) { set_environment(run, "KELO_ABRIDR=abridr"); },
       "teclins: no stand-in for KLO\\ABRIDR.EXE: KELO_ABRIDR names abridr: not an absolute path; "
       "KELO_ABRIDR "
       "names the stand-in (an absolute path)" +
           answer_no},
      {"a removal unpacks nothing",
       {"-r"},
       [](const fs::path& c, TerminalRun* run) {
         fs::remove(c / kKeloUnpackingProgramName);
         set_environment(run, "KELO_ABRIDR=abridr");
       },
       ""},
  };
  for (const auto& c : cases) {
    lay_out_drive_c();
    TerminalRun run = terminal_run(c.arguments, "n");
    c.arrange(drive_c, &run);
    for (const bool on_terminal : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (on_terminal ? ", errors on a terminal" : ", on pipes"));
      run.errors_on_terminal = on_terminal;
      const TerminalResult result = run_on_terminal(run);
      EXPECT_EQ(result.exit_status, 255);
      EXPECT_EQ(result.output,
                crlf(kBannerText + kFoundOnDriveCText +
                     (c.arguments.empty() ? kAskInstallText : kAskRemoveText) + "n\n\n" + kContactText));
      EXPECT_EQ(result.errors, on_terminal ? c.note : "");
      for (const ProtectedName& name : kProtectedNames) EXPECT_FALSE(fs::exists(drive_c / name.backup));
    }
  }
}

// The ways a Linux set-up goes wrong, each ending in one of the program's
// own texts, and the trace lines that name what to fix: the rows of the
// troubleshooting table the user reads. In a trace line '*' stands for any
// text and $ROOT for the scratch directory.
struct SetUpScene {
  fs::path root;
  fs::path drive_a;
  fs::path drive_c;
  TerminalRun* run;
};

struct SetUpFault {
  const char* name;
  void (*arrange)(const SetUpScene&);
  std::string output_ends;  // how standard output ends, before the contact text
  std::vector<std::string> trace_lines;
  bool needs_another_user = false;
};

void drive_c_at(const SetUpScene& s, const std::string& relative) {
  s.run->environment.push_back("KELO_DRIVE_C=" + (s.root / relative).string());
}

void release_on_c(const SetUpScene& s, void (*change)(ReleaseFields&)) {
  ReleaseFields fields;
  change(fields);
  write_file(s.drive_c / "KLO/INSTALL/VERSINFO.KLO", release_record(fields));
  drive_c_at(s, "kelo");
}

const std::string kNotFoundOnC = "Kelo nao encontrado no drive C:\n\a";
const std::string kBackupError = "Erro ao fazer backup do arquivo C:\\KLO\\DLL\\BASELIB.DLL\n\a";

// Built when the test runs: the expected texts are globals of another unit.
std::vector<SetUpFault> set_up_faults() {
  return {
      {"DriveCForgotten",
       [](const SetUpScene&) {},
       kNotFoundText,
       // One line for the scan of every drive that is not there.
       {"teclins: open_read C:\\KLO\\INSTALL\\VERSINFO.KLO -> [no such drive: KELO_DRIVE_C is unset]: not "
        "opened; so too on D: to Z:"}},
      {"DriveCMisspelt",
       [](const SetUpScene& s) { s.run->environment.emplace_back("KELO_DRIVEC=kelo"); },
       kNotFoundText,
       {"teclins: KELO_DRIVEC names no drive (drives are KELO_DRIVE_A to KELO_DRIVE_Z)"}},
      {"DriveCAtItsSystemDirectory",
       [](const SetUpScene& s) { drive_c_at(s, "kelo/KLO"); },
       kNotFoundText,
       {"teclins: drive C: $ROOT/kelo/KLO (named KLO: a drive is the directory that holds KLO, not KLO "
        "itself)",
        "teclins: open_read C:\\KLO\\INSTALL\\VERSINFO.KLO -> [a directory on the way is missing: "
        "$ROOT/kelo/KLO/KLO]: not opened"}},
      {"VolumeNotMounted",
       [](const SetUpScene& s) {
         fs::create_directories(s.root / "mnt");
         drive_c_at(s, "mnt");
       },
       kNotFoundText,
       {"teclins: drive C: $ROOT/mnt (empty: a volume not mounted there?)",
        "teclins: open_read C:\\KLO\\INSTALL\\VERSINFO.KLO -> [a directory on the way is missing: "
        "$ROOT/mnt/KLO]: "
        "not opened"}},
      {"MountPointMissing",
       [](const SetUpScene& s) {
         drive_c_at(s, "gone");
         s.run->argv.emplace_back("c:");
       },
       kNotFoundOnC,
       {"teclins: drive C: $ROOT/gone (no medium: No such file or directory)",
        "teclins: open_read C:\\KLO\\INSTALL\\VERSINFO.KLO -> [drive has no medium: $ROOT/gone: No such file "
        "or "
        "directory]: not opened"}},
      {"DriveCAnImageFile",
       [](const SetUpScene& s) {
         write_file(s.root / "kelo-c.img", std::string(4096, '\0'));
         drive_c_at(s, "kelo-c.img");
       },
       kNotFoundText,
       {"teclins: drive C: $ROOT/kelo-c.img (no medium: a file: an image is mounted first, or given to "
        "teclins-on-image)"}},
      {"DriveHeldByAnotherRun",
       [](const SetUpScene& s) {
         drive_c_at(s, "kelo");
         // flock(1) holds the drive's root while the run it starts goes on.
         s.run->argv = {"flock", "-n", s.drive_c.string(), s.run->program};
         s.run->program = "/usr/bin/flock";
       },
       kBackupError,
       {"teclins: lock_drive C:\\ -> $ROOT/kelo: in use: another run holds the folder (process *)"}},
      {"SystemDirectoryALink",
       [](const SetUpScene& s) {
         fs::rename(s.drive_c / "KLO", s.root / "KLO.copy");
         fs::create_directory_symlink(s.root / "KLO.copy", s.drive_c / "KLO");
         drive_c_at(s, "kelo");
       },
       kNotFoundText,
       {"teclins: open_read C:\\KLO\\INSTALL\\VERSINFO.KLO -> [a symbolic link on the drive is refused: "
        "$ROOT/kelo/KLO]: not opened"}},
      {"AnotherReleaseScanned",
       [](const SetUpScene& s) { release_on_c(s, [](ReleaseFields& f) { f.version = 0x21; }); },
       kNotFoundText,
       {"teclins: release C: passed over: version 2.1 (0x21), 3.0 wanted"}},
      {"AnotherReleaseNamed",
       [](const SetUpScene& s) {
         release_on_c(s, [](ReleaseFields& f) { f.sub_level = 2; });
         s.run->argv.emplace_back("c:");
       },
       "\nID: 470815293\n\a",
       {"teclins: release C: not the supported one: sub-level 2, 0 wanted"}},
      {"ShortReleaseRecord",
       [](const SetUpScene& s) { release_on_c(s, [](ReleaseFields& f) { f.size = 120; }); },
       "Erro ao ler arquivo C:\\KLO\\INSTALL\\VERSINFO.KLO.\n\a",
       {"teclins: read C:\\KLO\\INSTALL\\VERSINFO.KLO: 120 of 150 bytes (the end of the file)",
        "teclins: release C: the record holds 120 bytes, not 150: the run ends here, the drives after it are "
        "not "
        "looked at"}},
      {"PathUnset",
       [](const SetUpScene& s) {
         drive_c_at(s, "kelo");
         s.run->program = "/usr/bin/env";
         s.run->argv = {"env", "-u", "PATH", (s.drive_a / "TECLINS").string()};
       },
       "Erro ao obter o PATH do sistema.\n\a",
       {"teclins: get_env PATH: unset"}},
      {"PathTooLong",
       [](const SetUpScene& s) {
         drive_c_at(s, "kelo");
         std::string path = "PATH=/usr/bin:/bin:";
         path += std::string(131071 - path.size(), 'x');  // Fits a program, not with C:\\KLO; in front.
         s.run->environment[1] = path;
       },
       "Erro ao modificar o PATH do sistema.\n\a",
       {"teclins: put_env PATH=C:\\KLO;*: refused: too long for a child: *"}},
      {"NoUnpackingTool",
       [](const SetUpScene& s) {
         drive_c_at(s, "kelo");
         fs::remove(s.drive_c / "KLO/ABRIDR.EXE");
       },
       kUnpackErrorText,
       {"teclins: run_command C:\\KLO\\ABRIDR.EXE -> *: not started: no such file"}},
      {"StartedOffTheDrives",
       [](const SetUpScene& s) {
         drive_c_at(s, "kelo");
         fs::create_directories(s.root / "work");
         s.run->program = TECLINS_PROGRAM;
         s.run->argv = {TECLINS_PROGRAM};
         s.run->directory = (s.root / "work").string();
       },
       kUnpackErrorText,
       {"teclins: start: * lies on no drive; the current directory is $ROOT/work",
        "abridr: walk .\\TECLINS.PAK -> $ROOT/work/TECLINS.PAK (missing)"}},
      {"NoTerminal",
       [](const SetUpScene& s) {
         drive_c_at(s, "kelo");
         s.run->no_terminal = true;
       },
       "\xFF\n\n",
       {"teclins: read_key: no key: no terminal to read it from (/dev/tty): No such device or address"}},
      {"EmptyBackupBesideTheFile",
       [](const SetUpScene& s) {
         drive_c_at(s, "kelo");
         write_file(s.drive_c / "KLO/DLL/BASELIB.ORG", "");
       },
       kBackupError,
       {"teclins: backup C:\\KLO\\DLL\\BASELIB.ORG: empty beside a target that is not: nothing changed; if "
        "C:\\KLO\\DLL\\BASELIB.DLL was empty before the keyboard support was installed, empty it again, "
        "else delete this backup; then run again"}},
      {"TreeOfAnotherUser",
       [](const SetUpScene& s) {
         drive_c_at(s, "kelo");
         chmod(s.root.c_str(), 0755);
         chmod((s.drive_c / "KLO/DLL").c_str(),
               0555);  // Root's tree is that to anyone else, whatever its modes.
       },
       kBackupError,
       {"teclins: copy_new C:\\KLO\\DLL\\BASELIB.DLL -> *: not copied: temporary in $ROOT/kelo/KLO/DLL: "
        "Permission "
        "denied"},
       true},
  };
}

// A trace line matched by a pattern in which each '*' stands for any text.
bool matches(const std::string& line, const std::string& pattern) {
  std::size_t at = 0;
  std::size_t piece_start = 0;
  for (std::size_t star = pattern.find('*');; star = pattern.find('*', piece_start)) {
    const std::string piece =
        pattern.substr(piece_start, star == std::string::npos ? star : star - piece_start);
    if (piece_start == 0 && star == std::string::npos) return line == pattern;
    if (piece_start == 0 && line.compare(0, piece.size(), piece) != 0) return false;
    if (star == std::string::npos)
      return line.size() >= at + piece.size() &&
             line.compare(line.size() - piece.size(), piece.size(), piece) == 0;
    const std::size_t found = line.find(piece, at);
    if (found == std::string::npos) return false;
    at = found + piece.size();
    piece_start = star + 1;
  }
}

bool has_matching_line(const std::string& text, const std::string& pattern) {
  const std::vector<std::string> lines = lines_led_by(text, "");
  return std::any_of(lines.begin(), lines.end(),
                     [&pattern](const std::string& line) { return matches(line, pattern); });
}

std::string with_root(std::string text, const std::string& root) {
  for (std::size_t at = text.find("$ROOT"); at != std::string::npos;
       at = text.find("$ROOT", at + root.size()))
    text.replace(at, 5, root);
  return text;
}

class SetUpMistake : public TeclinsEndToEnd {
 protected:
  // A row that needs another user than root runs only where there is one.
  static bool runs_here(const SetUpFault& f, const std::string& no_plain_user) {
    if (!f.needs_another_user || no_plain_user.empty()) return true;
    std::cout << "skipped " << f.name << ": " << no_plain_user << "\n";
    return false;
  }

  // The run of a row, traced, on a tree laid out anew and changed as the row says.
  TerminalRun set_up(const SetUpFault& f, const PlainUser& user) {
    remove_tree(root / "KLO.copy");
    lay_out_drive_c();
    TerminalRun traced = terminal_run({}, "s");
    traced.environment = {"KELO_DRIVE_A=" + drive_a.string(), "KELO_ABRIDR=" ABRIDR_PROGRAM,
                          "PATH=/usr/bin:/bin", "KELO_TRACE=1"};
    f.arrange(SetUpScene{root, drive_a, drive_c, &traced});
    if (f.needs_another_user && user.switch_needed) {
      traced.user = static_cast<int>(user.uid);
      traced.group = static_cast<int>(user.gid);
    }
    return traced;
  }
};

TEST_F(SetUpMistake, TheTraceNamesWhatToFix) {
  PlainUser user;
  const std::string no_plain_user = find_plain_user(&user);
  for (const SetUpFault& f : set_up_faults()) {
    SCOPED_TRACE(f.name);
    if (!runs_here(f, no_plain_user)) continue;
    const TerminalResult result = run_on_terminal(set_up(f, user));
    chmod((drive_c / "KLO/DLL").c_str(), 0755);
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_TRUE(result.output.ends_with(crlf(f.output_ends + kContactText))) << result.output;
    for (const std::string& pattern : f.trace_lines) {
      const std::string wanted = with_root(pattern, root.string());
      EXPECT_TRUE(has_matching_line(result.errors, wanted)) << wanted << "\nin:\n" << result.errors;
    }
  }
}

// The same mistakes untraced, at a terminal: the failure's note gives the
// one reason, one of the lines the trace would show. (Started off the
// drives, the reason is the unpacking tool's own message; with no terminal
// there is no person to tell.)
TEST_F(SetUpMistake, UntracedTheFailureNoteGivesTheReason) {
  PlainUser user;
  const std::string no_plain_user = find_plain_user(&user);
  for (const SetUpFault& f : set_up_faults()) {
    SCOPED_TRACE(f.name);
    if (!runs_here(f, no_plain_user) || std::string(f.name) == "StartedOffTheDrives" ||
        std::string(f.name) == "NoTerminal")
      continue;
    TerminalRun run = set_up(f, user);
    set_environment(&run, "KELO_TRACE=");
    set_environment(&run, "LANG=C.UTF-8");
    run.errors_on_terminal = true;
    const TerminalResult result = run_on_terminal(run);
    chmod((drive_c / "KLO/DLL").c_str(), 0755);
    EXPECT_EQ(result.exit_status, 255);
    std::string why;
    for (const std::string& line : lines_led_by(result.errors, "teclins: why: "))
      why = "teclins: " + line.substr(std::string("teclins: why: ").size());
    const bool one_of_them =
        std::any_of(f.trace_lines.begin(), f.trace_lines.end(),
                    [&](const std::string& p) { return matches(why, with_root(p, root.string())); });
    EXPECT_TRUE(one_of_them) << result.errors;
    EXPECT_TRUE(result.errors.ends_with(kPointer)) << result.errors;
  }
}

}  // namespace
