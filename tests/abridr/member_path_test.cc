/*
 * Calls check_member_name and compares both its results, the status it returns and the normal form
 * it leaves in the caller's buffer. The first test runs a table of names, one call a row; the
 * second keeps the buffer small and lengthens the name until it no longer fits. Both expect a
 * refused name to leave an empty string.
 */
#include "abridr/member_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// An empty normal does not by itself mean refusal: "." is Ok with nothing left of it, so status
// must be compared too.
struct NameCase {
  const char* name;
  MemberName status;
  const char* normal;
};

// Either separator, or a run of them, becomes one backslash, "." parts vanish and case stays:
// "./KLO//DLL/./" gives "KLO\DLL". ".." is refused even where it would stay inside, as in
// "KLO\..". Some rows fix which fault wins: "KLO/BR274.KBD." is TrailingDot, not SecondDot.
const NameCase kNames[] = {
    {"KLO/DLL/BASELIB.DLL", MemberName::Ok, "KLO\\DLL\\BASELIB.DLL"},
    {"klo\\dll\\baselib.dll", MemberName::Ok, "klo\\dll\\baselib.dll"},
    {"./KLO//DLL/./", MemberName::Ok, "KLO\\DLL"},
    {"KLO\\/X.", MemberName::TrailingDot, ""},
    {"KLO/KEYBOARD/BR274.KBD", MemberName::Ok, "KLO\\KEYBOARD\\BR274.KBD"},
    {"12345678.123", MemberName::Ok, "12345678.123"},
    {"A", MemberName::Ok, "A"},
    {"Br274.kbd", MemberName::Ok, "Br274.kbd"},
    {"!#$%&'()/-@^_`{}~.TC", MemberName::Ok, "!#$%&'()\\-@^_`{}~.TC"},
    {".", MemberName::Ok, ""},
    {"./", MemberName::Ok, ""},
    {"", MemberName::Empty, ""},
    {nullptr, MemberName::NotPlain, ""},
    {"/etc/passwd", MemberName::Absolute, ""},
    {"\\KLO\\X", MemberName::Absolute, ""},
    {"//server/share/X", MemberName::Absolute, ""},
    {"C:\\KLO\\X", MemberName::Drive, ""},
    {"c:X", MemberName::Drive, ""},
    {"z:", MemberName::Drive, ""},
    {"..", MemberName::ClimbsOut, ""},
    {"../X", MemberName::ClimbsOut, ""},
    {"KLO/../../etc/x", MemberName::ClimbsOut, ""},
    {"KLO\\..", MemberName::ClimbsOut, ""},
    {"KLO/A:B", MemberName::BadChar, ""},
    {"KLO/A*B", MemberName::BadChar, ""},
    {"KLO/A|B", MemberName::BadChar, ""},
    // Names a FAT volume would hold as another name: shortened, aliased
    // ("BR_274~1.KBD") or one with a name already there.
    {"KLO/CONFIG.SYSTEM", MemberName::ExtensionTooLong, ""},
    {"KLO/KEYBOARD.LONG/X", MemberName::ExtensionTooLong, ""},
    {"KLO/LONGNAMES/X", MemberName::NameTooLong, ""},
    {"KLO/KEYBOARDS.KBD", MemberName::NameTooLong, ""},
    {"KLO/BR274.KBD.", MemberName::TrailingDot, ""},
    {"KLO./X", MemberName::TrailingDot, ""},
    {"KLO/.PROFILE", MemberName::LeadingDot, ""},
    {"KLO/...", MemberName::LeadingDot, ""},
    {"KLO/.../X", MemberName::LeadingDot, ""},
    {"KLO/A.B.C", MemberName::SecondDot, ""},
    {"KLO/BR 274.KBD", MemberName::BadChar, ""},
    {"KLO/BR274.KBD ", MemberName::BadChar, ""},
    {" KLO/X", MemberName::BadChar, ""},
    {"KLO/BR+274.KBD", MemberName::BadChar, ""},
    {"KLO/A;1", MemberName::BadChar, ""},
    {"KLO/A,B", MemberName::BadChar, ""},
    {"KLO/A=B", MemberName::BadChar, ""},
    {"KLO/[AB]", MemberName::BadChar, ""},
    {"KLO/A\tB", MemberName::NotPlain, ""},
    {"KLO/\x1b[2J", MemberName::NotPlain, ""},
    {"KLO/\xC3\xA9.DLL", MemberName::NotPlain, ""},
    {"KLO/\x7f", MemberName::NotPlain, ""},
};

TEST(MemberName, ChecksAndNormalises) {
  for (const NameCase& row : kNames) {
    SCOPED_TRACE(row.name != nullptr ? row.name : "(null)");
    // Filled beforehand, so a call that leaves the buffer untouched fails the comparison.
    char normal[64] = "garbage";
    EXPECT_EQ(row.status, check_member_name(row.name, normal, sizeof normal));
    EXPECT_STREQ(row.normal, normal);
  }
}

TEST(MemberName, RefusesWhatDoesNotFitTheBuffer) {
  // Room for seven characters and the terminator: "A/B/CDE" just fits, "A/B/CDEF" is one over.
  char normal[8];
  EXPECT_EQ(MemberName::Ok, check_member_name("A/B/CDE", normal, sizeof normal));
  EXPECT_STREQ("A\\B\\CDE", normal);
  EXPECT_EQ(MemberName::TooLong, check_member_name("A/B/CDEF", normal, sizeof normal));
  // The buffer held the earlier result, so this shows the refusal cleared it.
  EXPECT_STREQ("", normal);
}

}  // namespace
