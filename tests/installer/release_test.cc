// Release detection against release-level files held in the fake host.

#include "installer/release.h"

#include "installer_test_support.h"

namespace {

// The drive letter is first made a one-character string, because adding a char to a string literal
// would move a pointer and not join text. 'D' gives D:\KLO\INSTALL\VERSINFO.KLO, the path under
// which detect_release must look.
std::string release_path(char drive) { return std::string(1, drive) + ":\\KLO\\INSTALL\\VERSINFO.KLO"; }

void put_release(char drive, const ReleaseFields& fields) {
  fake_host().files[release_path(drive)] = FakeFile{release_record(fields)};
}

class ReleaseTest : public InstallerTest {};

// Drive D holds version 2.1, written 0x21 with one digit in each half of the byte, and F holds the
// default fields, which are the supported release. The whole output is compared, so a single word
// about D would fail the test.
TEST_F(ReleaseTest, ScanSkipsWrongReleasesSilentlyAndSettlesOnTheMatch) {
  ReleaseFields old_release;
  old_release.version = 0x21;
  put_release('D', old_release);
  put_release('F', ReleaseFields{});
  char drive = 'Q';  // Ignored: the scan starts at C.
  EXPECT_TRUE(detect_release(&drive, false));
  // The scan reports its find through the same variable that went in, so the caller's 'Q' must
  // have been replaced.
  EXPECT_EQ(drive, 'F');
  EXPECT_EQ(fake_host().output, "Kelo Sorn for Palvane 3.0 Brasil instalado no drive F:\n\n");
}

// A record that is too short ends the scan instead of being passed over. F holds a good release,
// yet the result is false and the read error for D is the only text.
TEST_F(ReleaseTest, ShortFileStopsTheScanWithTheReadError) {
  ReleaseFields short_file;
  short_file.size = 100;
  put_release('D', short_file);
  put_release('F', ReleaseFields{});
  char drive = 'C';
  EXPECT_FALSE(detect_release(&drive, false));
  EXPECT_EQ(fake_host().output, "Erro ao ler arquivo D:\\KLO\\INSTALL\\VERSINFO.KLO.\n\a");
}

// The boundary of the length check: 150 bytes are accepted, while the test above shows 100
// refused.
TEST_F(ReleaseTest, ExactlyOneHundredFiftyBytesAreEnough) {
  ReleaseFields exact;
  exact.size = 150;
  put_release('C', exact);
  char drive = 'C';
  EXPECT_TRUE(detect_release(&drive, false));
}

// The edition is read from the third character of the CSD level, where 'B' is wanted and this
// record has '0'. It is not one of the match conditions, so the release is taken with a warning.
TEST_F(ReleaseTest, OtherEditionWarnsWithTheBellAndGoesOn) {
  ReleaseFields us_edition;
  us_edition.csd_level = "XR03000";
  put_release('E', us_edition);
  char drive = 'E';
  EXPECT_TRUE(detect_release(&drive, true));
  EXPECT_EQ(drive, 'E');
  EXPECT_EQ(fake_host().output, not_brasil_text('E'));
}

// F holds a good release, but naming D forbids falling back to it. The text names the drive,
// unlike the one printed when a scan finds nothing.
TEST_F(ReleaseTest, NamedDriveIsTheOnlyOneTried) {
  put_release('F', ReleaseFields{});
  char drive = 'D';
  EXPECT_FALSE(detect_release(&drive, true));
  EXPECT_EQ(fake_host().output, "Kelo nao encontrado no drive D:\n\a");
}

TEST_F(ReleaseTest, NamedDriveAIsExaminedThoughTheScanNeverVisitsIt) {
  put_release('A', ReleaseFields{});
  char drive = 'A';
  EXPECT_TRUE(detect_release(&drive, true));
  EXPECT_EQ(drive, 'A');

  // The second half needs a host without the first call's output. The reset takes the record away
  // too, so it is put back before the scan.
  fake_host_reset();
  put_release('A', ReleaseFields{});
  drive = 'C';
  EXPECT_FALSE(detect_release(&drive, false));
  EXPECT_EQ(fake_host().output, "Kelo Sorn V3.0 nao encontrado.\n\a");
}

// Each row breaks one of the four match conditions, on a named drive, and
// shows the version line the report then prints.
struct MismatchCase {
  const char* what;
  ReleaseFields fields;
  // Version digits and modification level run together, and a sub-level is added only when it is
  // not zero: 0x21 with level 1 gives "2.11", 3.0 with sub-level 1 gives "3.00.1".
  const char* version_line;
};

// Starts from the supported release and applies one change, so a row differs from a match only in
// what its lambda sets. The parameter is a plain function pointer, so the lambdas cannot capture
// anything.
ReleaseFields with(void (*change)(ReleaseFields&)) {
  ReleaseFields fields;
  change(fields);
  return fields;
}

TEST_F(ReleaseTest, NamedDriveWithAnotherReleaseGetsTheFullReport) {
  const MismatchCase cases[] = {
      {"version 2.1", with([](ReleaseFields& f) {
         f.version = 0x21;
         f.modification_level = 1;
       }),
       "Versao 2.11"},
      {"modification level", with([](ReleaseFields& f) { f.modification_level = 4; }), "Versao 3.04"},
      {"sub-level", with([](ReleaseFields& f) { f.sub_level = 1; }), "Versao 3.00.1"},
      {"component ID", with([](ReleaseFields& f) { f.component_id = "470815294"; }), "Versao 3.00"},
      {"zero byte in the ID", with([](ReleaseFields& f) { f.component_id = std::string("47081529\0", 9); }),
       "Versao 3.00"},
  };
  for (const MismatchCase& c : cases) {
    SCOPED_TRACE(c.what);
    fake_host_reset();
    put_release('C', c.fields);
    char drive = 'C';
    EXPECT_FALSE(detect_release(&drive, true));
    // The report prints the ID only up to a zero byte, so that row expects "47081529". In the
    // other rows find returns npos and substr keeps the whole ID.
    const std::string id = c.fields.component_id.substr(0, c.fields.component_id.find('\0'));
    EXPECT_EQ(fake_host().output,
              "Versao incorreta do Kelo:\n\n\nKelo Sorn for Palvane Base Operating System\n" +
                  std::string(c.version_line) + "\nCSD: XRB3000\nID: " + id + "\n\a");

    // The same record is passed over without a word during a scan.
    fake_host_reset();
    put_release('C', c.fields);
    EXPECT_FALSE(detect_release(&drive, false));
    EXPECT_EQ(fake_host().output, "Kelo Sorn V3.0 nao encontrado.\n\a");
  }
}

// What the host hears of each record the detection looked at: the fields
// that kept a release from being taken, with the values read, so that a
// set-up reaching the wrong tree can tell which tree it reached; and which
// of them refused a release, the reason a run that finds none is told.
TEST_F(ReleaseTest, TheHostHearsWhyEachReleaseWasPassedOverOrTaken) {
  constexpr FindingKind kRefused = FindingKind::ReleaseRefused;
  constexpr FindingKind kTaken = FindingKind::ReleaseTaken;
  const struct {
    const char* what;
    // Runs after the reset in the loop, since records put in place while the table is built would
    // be wiped by it.
    void (*arrange)();
    char drive;  // the named drive, or 0 for a scan
    std::vector<std::string> findings;
    // Runs parallel to the findings, one kind for each text in the same order.
    std::vector<FindingKind> kinds;
  } cases[] = {
      {"scan",
       [] {
         // Two conditions fail here, and both must be named in one finding, separated by a
         // semicolon.
         put_release('D', with([](ReleaseFields& f) {
                       f.version = 0x21;
                       f.modification_level = 1;
                     }));
         put_release('E', with([](ReleaseFields& f) { f.sub_level = 1; }));
         // The length 9 is given because the string would otherwise end at the zero byte. The
         // finding shows backslashes and the zero in hexadecimal, \x5C and \x00, so a backslash in
         // the record cannot be taken for the start of an escape.
         put_release('F', with([](ReleaseFields& f) { f.component_id = std::string("4708\\29\\\0", 9); }));
         put_release('G', ReleaseFields{});
       },
       0,
       {"release D: passed over: version 2.1 (0x21), 3.0 wanted; modification level 1, 0 wanted",
        "release E: passed over: sub-level 1, 0 wanted",
        "release F: passed over: component ID '4708\\x5C29\\x5C\\x00', 470815293 wanted",
        "release G: Kelo Sorn 3.0 Brasil: taken"},
       {kRefused, kRefused, kRefused, kTaken}},
      {"short record",
       [] { put_release('D', with([](ReleaseFields& f) { f.size = 100; })); },
       0,
       {"release D: the record holds 100 bytes, not 150: the run ends here, the drives after it are not "
        "looked at"},
       {kRefused}},
      {"another edition",
       [] { put_release('E', with([](ReleaseFields& f) { f.csd_level = "XRU3000"; })); },
       'E',
       {"release E: Kelo Sorn 3.0 of edition 'U', not Brasil ('B'): taken all the same"},
       {kTaken}},
      {"named drive, another release",
       [] { put_release('C', with([](ReleaseFields& f) { f.component_id = "470815294"; })); },
       'C',
       {"release C: not the supported one: component ID '470815294', 470815293 wanted"},
       {kRefused}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_host_reset();
    c.arrange();
    // A zero in the row chooses a scan, for which the starting letter does not count. The return
    // value is left to the other tests.
    char drive = c.drive == 0 ? 'C' : c.drive;
    detect_release(&drive, c.drive != 0);
    EXPECT_EQ(fake_host().findings, c.findings);
    EXPECT_EQ(fake_host().finding_kinds, c.kinds);
  }
}

TEST_F(ReleaseTest, ReportNeverReadsPastItsFields) {
  ReleaseFields fields;
  // The wrong version is what brings up the report on a named drive; a matching release would be
  // taken without it.
  fields.version = 0x21;
  fields.component_name = std::string(80, 'N');  // Fills its field: no terminator.
  fields.csd_level = "ABCDEFGHIJ";               // Longer than the seven it may show.
  std::string record = release_record(fields);
  record[149] = 0;
  fake_host().files[release_path('C')] = FakeFile{record};
  char drive = 'C';
  EXPECT_FALSE(detect_release(&drive, true));
  const std::string& out = fake_host().output;
  // The newline before and the version line straight after pin the name to exactly 80 characters.
  // The next check does the same for the CSD level, which must be cut after G, with HIJ dropped.
  EXPECT_NE(out.find("\n" + std::string(80, 'N') + "\nVersao 2.10"), std::string::npos) << out;
  EXPECT_NE(out.find("\nCSD: ABCDEFG\nID: "), std::string::npos) << out;
}

}  // namespace
