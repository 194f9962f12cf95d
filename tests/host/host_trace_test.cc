// The trace on request: one line per host operation, to a file or to
// standard error, saying where a Kelo path led or why it led nowhere; and
// nothing at all, anywhere, when it is not asked for.
#include <fcntl.h>
#include <pty.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/linux/host_run.h"
#include "kelo_fs/drive_identity.h"
#include "kelo_fs/drive_report.h"
#include "plain_user.h"
#include "test_tree.h"
#include "trace/trace.h"

namespace {

class HostTraceTest : public TempTree {
 protected:
  // The trace is not started here: the drive lines are written when start is called, so a test
  // that maps more drives must do so before that.
  void SetUp() override {
    TempTree::SetUp();
    write("c/KLO/INSTALL/VERSINFO.KLO", "release");
    map_drive('C', "c");
    trace_file_ = path("trace.log");
  }

  void TearDown() override {
    unsetenv("KELO_TRACE");
    start_trace(&host_run().trace, "teclins");  // Off again for the tests that follow.
    TempTree::TearDown();
  }

  // Starts the trace with KELO_TRACE set to value, or unset for nullptr.
  static void start(const char* value) {
    if (value != nullptr)
      setenv("KELO_TRACE", value, 1);
    else
      unsetenv("KELO_TRACE");
    start_trace(&host_run().trace, "teclins");
    if (tracing(host_run().trace)) report_drive_map(host_run().drives, trace_text, &host_run().trace);
  }

  // Gives an empty list both for a missing file and for an empty one. A newline ends a line rather
  // than starting another, so "a\nb\n" gives two lines and no empty third.
  std::vector<std::string> trace_lines() const {
    std::vector<std::string> lines;
    const std::string text = read("trace.log");
    if (text == "<missing>") return lines;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      // Without a last newline, end is npos and the count is huge; substr clips it to the rest of
      // the text, and the next step ends the loop.
      lines.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }

  // The lines that hold text.
  std::vector<std::string> lines_with(const std::string& text) const {
    std::vector<std::string> found;
    for (const std::string& line : trace_lines())
      if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
  }

  // A host path as the trace shows it.
  std::string shown(const std::string& relative) const {
    ShownText out;
    return as_shown(path(relative).c_str(), &out);
  }

  std::string trace_file_;
  ShownText shown_;
};

// Columns of UTF-8 text; -1 when it is no valid UTF-8 or holds a control byte.
long printing_columns(const std::string& line) {
  long columns = 0;
  for (std::size_t at = 0; at < line.size();) {
    const auto lead = static_cast<unsigned char>(line[at]);
    // Length of the sequence by its first byte: 0xC3 gives 2, 0xE2 gives 3. Continuation bytes and
    // the overlong leads 0xC0 and 0xC1 give 0, which is refused below.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    // The length is held against the end of the line before the loop below reads the continuation
    // bytes, so a sequence cut off at the end gives -1 and is not read past.
    if (length == 0 || at + length > line.size() || lead < 0x20 || lead == 0x7F) return -1;
    for (std::size_t i = 1; i < length; ++i)
      if ((static_cast<unsigned char>(line[at + i]) & 0xC0) != 0x80) return -1;
    at += length;
    // One column for each character, not each byte: the three bytes E2 80 A6 of the ellipsis count
    // once.
    ++columns;
  }
  return columns;
}

TEST_F(HostTraceTest, ToAFileOneLinePerOperation) {
  write("c/KLO/DLL/BASELIB.DLL", "old");
  start(trace_file_.c_str());
  HostFile* file = host_open_read("C:\\KLO\\INSTALL\\VERSINFO.KLO");
  ASSERT_NE(file, nullptr);
  char record[150];
  // The file holds the 7 bytes of "release", so asking for 150 comes back short and the trace must
  // name the end of the file as the reason.
  EXPECT_EQ(host_read(record, 1, sizeof record, file), 7u);
  host_close(file);
  // The order makes each outcome: BASELIB.ORG is absent, the copy creates it, the first delete
  // removes it, and the second finds nothing and fails.
  EXPECT_EQ(host_probe_read("C:\\KLO\\DLL\\BASELIB.ORG"), FileState::Absent);
  EXPECT_EQ(host_copy_file("C:\\KLO\\DLL\\BASELIB.DLL", "C:\\KLO\\DLL\\BASELIB.ORG"), 0);
  EXPECT_EQ(host_delete_file("C:\\KLO\\DLL\\BASELIB.ORG"), 0);
  EXPECT_EQ(host_delete_file("C:\\KLO\\DLL\\BASELIB.ORG"), -1);
  const std::string release = shown("c/KLO/INSTALL/VERSINFO.KLO");
  const std::string backup = shown("c/KLO/DLL/BASELIB.ORG");
  EXPECT_EQ(trace_lines(),
            (std::vector<std::string>{
                "teclins: drive C: " + shown("c"),
                "teclins: open_read C:\\KLO\\INSTALL\\VERSINFO.KLO -> " + release + ": ok",
                "teclins: read C:\\KLO\\INSTALL\\VERSINFO.KLO: 7 of 150 bytes (the end of the file)",
                "teclins: close C:\\KLO\\INSTALL\\VERSINFO.KLO",
                "teclins: probe_read C:\\KLO\\DLL\\BASELIB.ORG -> " + backup + ": absent: no such file",
                "teclins: copy C:\\KLO\\DLL\\BASELIB.DLL -> " + shown("c/KLO/DLL/BASELIB.DLL") +
                    " to C:\\KLO\\DLL\\BASELIB.ORG -> " + backup + ": ok",
                "teclins: delete C:\\KLO\\DLL\\BASELIB.ORG -> " + backup + ": ok",
                "teclins: delete C:\\KLO\\DLL\\BASELIB.ORG -> " + backup + ": not deleted: no such file",
            }));
  // Appended: a second start adds to what is there.
  start(trace_file_.c_str());
  // Eight lines from before, one for the drive and seven for operations, and one more drive line
  // from the second start.
  EXPECT_EQ(trace_lines().size(), 9u);
}

// What body writes to standard error.
template <typename Body>
std::string standard_error_of(Body body) {
  // An array and not a pointer to a literal, since mkstemp writes the name it chose over the X's.
  char captured[] = "/tmp/kelo-trace-stderr-XXXXXX";
  const int capture = mkstemp(captured);
  if (capture < 0) return "<no capture>";
  // The swap is made on the descriptor itself, so output is caught whichever way body writes it.
  // The saved copy is what allows standard error to be put back.
  const int saved_stderr = dup(STDERR_FILENO);
  dup2(capture, STDERR_FILENO);
  body();
  dup2(saved_stderr, STDERR_FILENO);
  close(saved_stderr);
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  // pread is given its own offset because capture and standard error shared one file position,
  // which body's writes left at the end; a plain read would find nothing there.
  for (off_t at = 0; (got = pread(capture, buffer, sizeof buffer, at)) > 0; at += got)
    text.append(buffer, got);
  close(capture);
  unlink(captured);
  return text;
}

TEST_F(HostTraceTest, OneToStandardError) {
  const std::string written = standard_error_of([] {
    start("1");
    host_probe_read("D:\\KLO\\INSTALL\\VERSINFO.KLO");
    // Turned off while standard error is still captured, so the expected text also shows that this
    // start writes no drive line.
    start(nullptr);
  });
  EXPECT_EQ(written,
            "teclins: drive C: " + shown("c") +
                "\nteclins: probe_read D:\\KLO\\INSTALL\\VERSINFO.KLO -> [no such drive: KELO_DRIVE_D is "
                "unset]: absent\n");
  EXPECT_EQ(list(""), (std::vector<std::string>{"c"}));  // No file was made for "1".
}

// Unset, empty or 0: no line anywhere, and no file made.
TEST_F(HostTraceTest, NothingWhenNotAskedFor) {
  for (const char* value : {static_cast<const char*>(nullptr), "", "0"}) {
    const std::string written = standard_error_of([value] {
      start(value);
      host_open_read("D:\\X");
      host_probe_read("C:\\KLO\\INSTALL\\VERSINFO.KLO");
      host_get_env("PATH");
    });
    EXPECT_EQ(written, "") << (value != nullptr ? value : "unset");
    EXPECT_FALSE(tracing(host_run().trace));
  }
  EXPECT_EQ(list(""), (std::vector<std::string>{"c"}));
}

// Each way a walk finds no place names itself and the host path it stopped
// at, so that the line points at what to fix.
TEST_F(HostTraceTest, WhyAPathLedNowhere) {
  write("c/KLO/AMB/README", "x");
  write("c/KLO/AMB/readme", "x");
  write("outside/FILE.DLL", "x");
  ASSERT_EQ(symlink(path("outside").c_str(), path("c/KLO/LINKED").c_str()), 0);
  ASSERT_EQ(symlink(path("outside/FILE.DLL").c_str(), path("c/KLO/FILE.DLL").c_str()), 0);
  map_drive('F', "no-such-dir");
  start(trace_file_.c_str());
  const std::string long_name(300, 'N');
  const struct {
    std::string kelo_path;
    std::string line;
  } cases[] = {
      {"D:\\KLO\\X", "open_read D:\\KLO\\X -> [no such drive: KELO_DRIVE_D is unset]: not opened"},
      {"F:\\KLO\\X", "open_read F:\\KLO\\X -> [drive has no medium: " + shown("no-such-dir") +
                         ": No such file or directory]: not opened"},
      {"C:\\KLO\\AMB\\ReadMe",
       "open_read C:\\KLO\\AMB\\ReadMe -> [ambiguous name (several names differ only in "
       "case): " +
           shown("c/KLO/AMB/ReadMe") + "]: not opened"},
      {"C:\\KLO\\" + long_name, "[path too long]: not opened"},
      {"C:\\KLO\\LINKED\\FILE.DLL",
       "open_read C:\\KLO\\LINKED\\FILE.DLL -> [a symbolic link on the drive is "
       "refused: " +
           shown("c/KLO/LINKED") + "]: not opened"},
      {"C:\\KLO\\FILE.DLL", "open_read C:\\KLO\\FILE.DLL -> " + shown("c/KLO/FILE.DLL") +
                                ": not opened: a symbolic link, refused"},
      {"C:\\KLO\\NONE\\X", "open_read C:\\KLO\\NONE\\X -> [a directory on the way is missing: " +
                               shown("c/KLO/NONE") + "]: not opened"},
      {"C:\\KLO\\INSTALL\\VERSINFO.KLO\\X",
       "open_read C:\\KLO\\INSTALL\\VERSINFO.KLO\\X -> [a file on the drive is "
       "in the way: " +
           shown("c/KLO/INSTALL/VERSINFO.KLO") + "]: not opened"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_open_read(c.kelo_path.c_str()), nullptr);
    write_held_lines(host_run().trace);  // An open of a drive not there waits for the next line.
    const std::vector<std::string> lines = trace_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(c.line), std::string::npos) << lines.back();
  }
}

// A scan over drives that are not there is one line naming their letters,
// held until a line of anything else (another path, a drive that is there,
// the end) comes; a lone one keeps its own line.
TEST_F(HostTraceTest, OpensOfDrivesThatAreNotThereAreOneLine) {
  write("f/KLO/X", "x");
  map_drive('F', "f");
  start(trace_file_.c_str());
  for (const char* kelo_path : {"D:\\KLO\\X", "E:\\KLO\\X", "F:\\KLO\\X", "G:\\KLO\\X", "H:\\KLO\\X",
                                "I:\\KLO\\X", "J:\\KLO\\X", "L:\\KLO\\X", "M:\\KLO\\Y", "N:\\KLO\\X"}) {
    HostFile* file = host_open_read(kelo_path);
    if (file != nullptr) host_close(file);
  }
  host_get_env("TECLINS_NO_SUCH_NAME");
  const std::vector<std::string> lines = trace_lines();
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(
      lines[2],
      "teclins: open_read D:\\KLO\\X -> [no such drive: KELO_DRIVE_D is unset]: not opened; so too on E:");
  EXPECT_EQ(lines[3], "teclins: open_read F:\\KLO\\X -> " + shown("f/KLO/X") + ": ok");
  EXPECT_EQ(lines[5],
            "teclins: open_read G:\\KLO\\X -> [no such drive: KELO_DRIVE_G is unset]: not opened; so "
            "too on H: to J:, L:");
  EXPECT_EQ(lines[6], "teclins: open_read M:\\KLO\\Y -> [no such drive: KELO_DRIVE_M is unset]: not opened");
  EXPECT_EQ(lines[7], "teclins: open_read N:\\KLO\\X -> [no such drive: KELO_DRIVE_N is unset]: not opened");
  EXPECT_EQ(lines[8].rfind("teclins: get_env TECLINS_NO_SUCH_NAME", 0), 0u) << lines[8];
}

// The system's own refusal, with its text, for a user whom file modes bind
// in a tree not its own (root's, say): a directory it may not write in,
// then one it may not enter.
TEST_F(HostTraceTest, TheSystemsRefusal) {
  PlainUser user;
  const std::string why_not = find_plain_user(&user);
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  write("c/KLO/DLL/BASELIB.DLL", "x");
  // Made beforehand and writable by all, because the plain user could not create a file in this
  // tree.
  write("trace.log", "", 0666);
  // Others need to pass through the top of the tree; otherwise the refusal would come there and
  // not at the DLL folder under test.
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  // Mode 0555 lets the user enter and read but not create, so the source is found and the copy
  // fails at its temporary file.
  ASSERT_EQ(chmod(path("c/KLO/DLL").c_str(), 0555), 0);  // Root's own tree is that to anyone else.
  const std::optional<std::string> copy = run_as(user, [this] {
    start(trace_file_.c_str());
    const bool copied = host_copy_file("C:\\KLO\\DLL\\BASELIB.DLL", "C:\\KLO\\DLL\\BASELIB.ORG") == 0;
    return std::string(copied ? "copied" : "not copied");
  });
  EXPECT_EQ(copy.value_or("<no report>"), "not copied");
  // Mode 0 refuses even entry, so whether the file exists cannot be known: the answer must be
  // Unreadable and not Absent.
  ASSERT_EQ(chmod(path("c/KLO/DLL").c_str(), 0), 0);
  const std::optional<std::string> probe = run_as(user, [this] {
    start(trace_file_.c_str());
    const bool unreadable = host_probe_read("C:\\KLO\\DLL\\BASELIB.DLL") == FileState::Unreadable;
    return std::string(unreadable ? "unreadable" : "not unreadable");
  });
  EXPECT_EQ(probe.value_or("<no report>"), "unreadable");
  // Opened again before the checks, as an owner other than root could not clear out a folder of
  // mode 0.
  chmod(path("c/KLO/DLL").c_str(), 0755);
  EXPECT_EQ(lines_with("not copied: temporary in " + shown("c/KLO/DLL") + ": Permission denied").size(), 1u);
  EXPECT_EQ(
      lines_with("[the system refused: " + shown("c/KLO/DLL") + ": Permission denied]: unreadable").size(),
      1u);
}

TEST_F(HostTraceTest, CommandsTheKeyAndTheEnvironment) {
  write("c/KLO/ABRIDR.EXE", "MZ Kelo's own program");
  write("c/KLO/EXIT7.EXE", "#!/bin/sh\nexit 7\n", 0755);
  write("linux/exit7", "#!/bin/sh\nexit 7\n", 0755);
  setenv("KELO_ABRIDR", path("linux/exit7").c_str(), 1);
  start(trace_file_.c_str());
  EXPECT_EQ(host_run_command("C:\\KLO\\ABRIDR.EXE A:\\TECLINS.PAK C:"), 7);
  EXPECT_EQ(host_run_command("C:\\KLO\\EXIT7.EXE A:\\TECLINS.PAK C:"), -1);
  setenv("KELO_ABRIDR", "linux/exit7", 1);
  EXPECT_EQ(host_run_command("C:\\KLO\\ABRIDR.EXE"), -1);
  unsetenv("KELO_ABRIDR");
  std::string too_long = "KELO_TEST=" + std::string(200 * 1024, 'x');
  EXPECT_NE(host_put_env(too_long.data()), 0);
  const pid_t child = fork();
  if (child == 0) {  // No controlling terminal at all, as under cron.
    setsid();
    _exit(host_read_key() == -1 ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
  const std::vector<std::string> lines = trace_lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1], "teclins: run_command C:\\KLO\\ABRIDR.EXE -> " + shown("c/KLO/ABRIDR.EXE") +
                          ", run by the stand-in " + shown("linux/exit7") +
                          " (KELO_ABRIDR) with arguments A:\\TECLINS.PAK C:: exited with status 7");
  EXPECT_EQ(lines[2],
            "teclins: run_command C:\\KLO\\EXIT7.EXE with arguments A:\\TECLINS.PAK C:: not started: "
            "no stand-in for that Kelo program; nothing on a drive is run");
  EXPECT_EQ(lines[3], "teclins: run_command C:\\KLO\\ABRIDR.EXE -> " + shown("c/KLO/ABRIDR.EXE") +
                          ": not started: KELO_ABRIDR names linux/exit7: not an absolute path");
  EXPECT_EQ(lines[4].rfind("teclins: put_env KELO_TEST=xxx", 0), 0u) << lines[4];
  EXPECT_NE(lines[4].find(": refused: too long for a child: 204811 bytes, where a child takes strings of"),
            std::string::npos)
      << lines[4];
  EXPECT_EQ(lines[5],
            "teclins: read_key: no key: no terminal to read it from (/dev/tty): No such device or address");
}

// Control bytes and bytes that are no UTF-8 are shown as \xNN, never
// written; UTF-8 letters stay as they are.
TEST_F(HostTraceTest, ControlBytesAreShownEscaped) {
  // The folder's name holds an escape sequence, a newline, a delete byte, a lone 0xFF and the two
  // bytes of one valid letter; only that letter may come through unchanged.
  const std::string odd = "c\x1b[31m\n\x7f\xff\xc3\xa7";
  write(odd + "/KLO/INSTALL/VERSINFO.KLO", "release");
  map_drive('C', odd);
  start(trace_file_.c_str());
  EXPECT_EQ(host_probe_read("C:\\KLO\\INSTALL\\VERSINFO.KLO\x07"), FileState::Absent);
  const std::vector<std::string> lines = trace_lines();
  // A newline written raw would break the drive line in two and raise this count.
  ASSERT_EQ(lines.size(), 2u);
  const std::string escaped_root = "c\\x1B[31m\\x0A\\x7F\\xFF\xc3\xa7";
  EXPECT_NE(lines[0].find(escaped_root), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("probe_read C:\\KLO\\INSTALL\\VERSINFO.KLO\\x07 -> "), std::string::npos)
      << lines[1];
  for (const std::string& line : lines) EXPECT_GT(printing_columns(line), 0) << line;
}

// However deep the tree, a line fits kTraceLineColumns and a path is cut in
// its middle: its start and its own name stay.
TEST_F(HostTraceTest, LongPathsAreShortenedInTheMiddle) {
  std::string deep = "c";
  while (deep.size() < 1500) deep += "/a-rather-long-directory-name";
  write(deep + "/KLO/INSTALL/VERSINFO.KLO", "release");
  write(deep + "/KLO/DLL/BASELIB.DLL", "old");
  map_drive('C', deep);
  setenv("KELO_DRIVE_Q", (path(deep) + "/" + std::string(3000, '\x01')).c_str(), 1);
  start(trace_file_.c_str());
  EXPECT_EQ(host_copy_file("C:\\KLO\\DLL\\BASELIB.DLL", "C:\\KLO\\DLL\\BASELIB.ORG"), 0);
  host_probe_read(("C:\\KLO\\" + std::string(250, 'X')).c_str());
  const std::vector<std::string> lines = trace_lines();
  ASSERT_EQ(lines.size(), 4u);
  for (const std::string& line : lines) {
    EXPECT_GT(printing_columns(line), 0) << line;
    EXPECT_LE(printing_columns(line), static_cast<long>(kTraceLineColumns)) << line;
    EXPECT_NE(line.find("\xE2\x80\xA6"), std::string::npos) << line;
  }
  EXPECT_EQ(lines[2].rfind("teclins: copy C:\\KLO\\DLL\\BASELIB.DLL -> " + root_.substr(0, 5), 0), 0u)
      << lines[2];
  EXPECT_NE(lines[2].find("-name/KLO/DLL/BASELIB.ORG: ok"), std::string::npos) << lines[2];

  const struct {
    std::string raw;
    std::string shown;
  } cases[] = {
      {"", ""},
      {std::string(kShownColumns, 'x'), std::string(kShownColumns, 'x')},
      {std::string(21, 'h') + std::string(100, 'm') + std::string(42, 't'),
       std::string(21, 'h') + "\xE2\x80\xA6" + std::string(42, 't')},
      // An escape is never cut in two: it is kept whole or left out whole.
      {std::string(20, 'h') + "\x01" + std::string(100, 'm'),
       std::string(20, 'h') + "\xE2\x80\xA6" + std::string(42, 'm')},
  };
  for (const auto& c : cases) {
    ShownText out;
    EXPECT_EQ(as_shown(c.raw.c_str(), &out), c.shown) << c.raw;
  }
}

// The trace is never a drive's file, however its name is spelt: the run
// goes on untraced, one line on standard error says why, the file keeps
// its bytes and no new file appears on the drive. Judged by what the name
// leads to: a bind mount of a drive's folder elsewhere (as root only) is on
// the drive too, a file beside the drive is not.
TEST_F(HostTraceTest, TheTraceIsNeverADriveFile) {
  write("c/KLO/DLL/BASELIB.ORG", "original");
  make_dirs("beside");
  symlink(path("c").c_str(), path("link").c_str());
  make_dirs("bound");
  const bool bound =
      geteuid() == 0 && mount(path("c/KLO").c_str(), path("bound").c_str(), nullptr, MS_BIND, nullptr) == 0;
  // A file system of its own mounted inside the drive is the drive's too.
  make_dirs("c/MOUNTED");
  const bool mounted = bound && mount("kelo-trace", path("c/MOUNTED").c_str(), "tmpfs", 0, "size=64k") == 0;
  const struct {
    std::string name;
    bool on_drive;
  } kNames[] = {
      {path("c/KLO/DLL/BASELIB.ORG"), true},
      {path("link/KLO/DLL/BASELIB.ORG"), true},
      {path("beside/../c/KLO/DLL/BASELIB.ORG"), true},
      {path("c/KLO/DLL/NEW.LOG"), true},  // not there yet: its directory decides
      {path("c/NEW.LOG"), true},
      {path("bound/DLL/BASELIB.ORG"), true},
      {path("c/MOUNTED/TRACE.LOG"), true},
      {path("beside/trace.log"), false},
      {path("c-beside.log"), false},
  };
  for (const auto& name : kNames) {
    if ((!bound && name.name.find("/bound/") != std::string::npos) ||
        (!mounted && name.name.find("/MOUNTED/") != std::string::npos))
      continue;
    SCOPED_TRACE(name.name);
    const std::string written = in_child([&name] {
      return standard_error_of([&name] {
        setenv("KELO_TRACE", name.name.c_str(), 1);
        start_trace(&host_run().trace, "teclins", {lies_on_a_drive, &host_run().drives});
        trace_line(host_run().trace, "a line");
        if (tracing(host_run().trace)) std::fputs("tracing\n", stderr);
      });
    });
    if (name.on_drive) {
      EXPECT_EQ(written, std::string("teclins: trace: ") + as_shown(name.name.c_str(), &shown_) +
                             ": refused: it lies on drive C:; the run goes on without a trace\n");
    } else {
      EXPECT_EQ(written, "tracing\n");
    }
  }
  if (mounted) {
    EXPECT_EQ(list("c/MOUNTED"), std::vector<std::string>{});
    umount(path("c/MOUNTED").c_str());
  }
  if (bound) umount(path("bound").c_str());
  EXPECT_EQ(read("c/KLO/DLL/BASELIB.ORG"), "original");
  EXPECT_EQ(list("c/KLO/DLL"), std::vector<std::string>{"BASELIB.ORG"});
  EXPECT_EQ(read("beside/trace.log"), "teclins: a line\n");
  if (!mounted)
    GTEST_SKIP() << "mounting needs root: the bound folder and a mount inside the drive were not tried";
}

// The trace is opened without blocking: a FIFO no process reads is refused
// at once, with the reason; one a process reads, a pipe and a terminal
// take the trace.
TEST_F(HostTraceTest, NoTraceHangsTheRun) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  const std::string unread = in_child([this] {
    alarm(10);  // A hang ends the child, and the test fails.
    return standard_error_of([this] {
      setenv("KELO_TRACE", path("fifo").c_str(), 1);
      start_trace(&host_run().trace, "teclins", {lies_on_a_drive, &host_run().drives});
      if (tracing(host_run().trace)) std::fputs("tracing\n", stderr);
    });
  });
  EXPECT_EQ(unread, "teclins: trace: " + shown("fifo") +
                        ": refused: a FIFO no process reads; the run goes on without a trace\n");
  const std::string read_through = in_child([this] {
    alarm(10);
    const int reader = open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    int pipe_ends[2];
    if (reader < 0 || pipe(pipe_ends) != 0) return std::string("no reader");
    int terminal = -1;
    int follower = -1;
    if (openpty(&terminal, &follower, nullptr, nullptr, nullptr) != 0) return std::string("no terminal");
    std::string seen;
    const std::string ways[] = {path("fifo"), "/proc/self/fd/" + std::to_string(pipe_ends[1]),
                                "/proc/self/fd/" + std::to_string(follower)};
    const int readers[] = {reader, pipe_ends[0], terminal};
    for (int i = 0; i < 3; ++i) {
      setenv("KELO_TRACE", ways[i].c_str(), 1);
      start_trace(&host_run().trace, "teclins", {lies_on_a_drive, &host_run().drives});
      trace_line(host_run().trace, "through %d", i);
      char buffer[64] = {};
      const ssize_t got = ::read(readers[i], buffer, sizeof buffer - 1);
      seen += got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string("nothing\n");
    }
    return seen;
  });
  EXPECT_EQ(read_through, "teclins: through 0\nteclins: through 1\nteclins: through 2\r\n");
}

}  // namespace
