// What the program tells besides its own texts: the trace on request, the
// note that ends a failed run on a terminal, and the host's options.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/landlock.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "console_text.h"
#include "e2e_fixture.h"
#include "release_record.h"
#include "scratch_tree.h"
#include "terminal_run.h"

namespace {

// The kernel's Landlock version, 0 where it has none.
int landlock_abi() {
  const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi < 0 ? 0 : static_cast<int>(abi);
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
// run, and sudo's dropped variables; of a scan, the release passed over
// rather than another drive's empty mount point; and the step that failed
// on a drive whose folder's name reads like a walk to an unset drive.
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
    // The reason is what the run met, not what a line's words look like: a
    // drive whose folder is named like a walk to an unset drive is walked.
    SCOPED_TRACE("a folder named like an unset drive");
    char named_template[] = "/tmp/[no such drive: KELO_DRIVE_XXXXXX";  // short enough to be shown whole
    ASSERT_NE(mkdtemp(named_template), nullptr);
    const fs::path named = named_template;
    fs::copy(drive_c, named, fs::copy_options::recursive);
    fs::create_directories(named / "KLO/TCLD.ORG");  // No backup can be made there.
    TerminalRun run = terminal_run({}, "s");
    set_environment(&run, "KELO_DRIVE_C=" + named.string());
    run.errors_on_terminal = true;
    const TerminalResult result = run_on_terminal(run);
    fs::remove_all(named);
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_EQ(result.errors, "teclins: why: probe_read C:\\KLO\\TCLD.ORG -> " +
                                 (named / "KLO/TCLD.ORG").string() + ": unreadable: a directory\n" +
                                 kPointer);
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

}  // namespace
