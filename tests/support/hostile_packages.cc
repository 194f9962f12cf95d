#include "hostile_packages.h"

#include <utility>

namespace {

// Works on its own copy of text and replaces the marks one after the other, @OUTSIDE@ first. After
// a replacement the search goes on behind the inserted value, so a value that held its own mark
// could not loop forever: in "KLO/@LONG@/.." the mark is found at 4 and the search resumes at 124.
std::string expand(std::string text, const std::string& outside) {
  const std::pair<std::string, std::string> marks[] = {{"@OUTSIDE@", outside},
                                                       {"@LONG@", std::string(120, 'D')}};
  for (const auto& [mark, value] : marks)
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
      text.replace(at, mark.size(), value);
  return text;
}

}  // namespace

// clang-format off
const std::vector<HostileCase> kHostileCases = {
    {"AbsoluteHostPath", {{"@OUTSIDE@/ABSOLUTE.TXT", 'f', ""}},
     "@OUTSIDE@/ABSOLUTE.TXT: member has an absolute path", 0, true},
    {"RootedKeloPath", {{"\\KLO\\ROOTED.TXT", 'f', ""}}, "member has an absolute path", 0, false},
    {"DriveLetter", {{"C:/KLO/DRIVE.TXT", 'f', ""}}, "member names a drive", 0, false},
    {"DriveLetterAndBackslash", {{"C:\\KLO\\X.DLL", 'f', ""}}, "member names a drive", 0, false},
    // The diskette's own program, on the drive the package comes from.
    {"DriveLetterWithoutSeparator", {{"A:TECLINS", 'f', ""}}, "member names a drive", 0, true},
    {"ClimbsOut", {{"../outside/CLIMB.TXT", 'f', ""}}, "member climbs out of the drive", 0, true},
    {"ClimbsOutFromInside", {{"KLO/DLL/../../../outside/CLIMB.TXT", 'f', ""}},
     "KLO/DLL/../../../outside/CLIMB.TXT: member climbs out of the drive (\"..\")", 0, true},
    {"ClimbsOutWithBackslashes", {{"KLO\\..\\..\\outside\\CLIMB.TXT", 'f', ""}},
     "member climbs out of the drive", 0, true},
    {"LongPaxNameThatClimbsOut", {{"KLO/@LONG@/../../../outside/PAX.TXT", 'f', ""}},
     "member climbs out of the drive", 0, true},
    {"DotDotDirectory", {{"..", 'd', ""}}, "member climbs out of the drive", 0, false},
    {"EmptyName", {{".", 'f', ""}}, "member has an empty name", 0, false},
    // pax would want the name in UTF-8, and the locale is C.
    {"NameNotAscii", {{"KLO/\xC3\xA9.DLL", 'f', ""}}, "KLO/\\xC3\\xA9.DLL: member name is not plain",
     ARCHIVE_FORMAT_TAR_USTAR, false},
    {"EscapeInName", {{"KLO/A\x1b[2J", 'f', ""}}, "KLO/A\\x1B[2J: member name is not plain", 0, false},
    {"CharacterKeloRefuses", {{"KLO/A?.DLL", 'f', ""}}, "character a Kelo name cannot hold", 0, false},
    // Names a FAT volume holds as other names: shortened (CONFIG.SYS, a file
    // the package never names), aliased (BR_274~1.KBD) or one with another.
    {"ExtensionLongerThanThree", {{"KLO/CONFIG.SYSTEM", 'f', ""}},
     "KLO/CONFIG.SYSTEM: member name is no Kelo 8.3 name: an extension of more than 3 characters", 0, true},
    {"NameLongerThanEight", {{"KLO/KEYBOARD/BR274LONG.KBD", 'f', ""}},
     "KLO/KEYBOARD/BR274LONG.KBD: member name is no Kelo 8.3 name: more than 8 characters before a dot", 0,
     false},
    {"DirectoryNameLongerThanEight", {{"KLO/KEYBOARDS/", 'd', ""}}, "more than 8 characters before a dot", 0,
     false},
    {"TrailingDot", {{"KLO/KEYBOARD/BR274.KBD.", 'f', ""}}, "a name in it ends with a dot", 0, true},
    {"LeadingDot", {{"KLO/.HIDDEN", 'f', ""}}, "a name in it begins with a dot", 0, false},
    {"SecondDot", {{"KLO/BR274.KBD.OLD", 'f', ""}}, "a name in it has a second dot", 0, false},
    {"CharacterFatReplaces", {{"KLO/BR+274.KBD", 'f', ""}}, "character a Kelo name cannot hold", 0, false},
    {"SpaceInName", {{"KLO/BR 274.KBD", 'f', ""}}, "character a Kelo name cannot hold", 0, false},
    {"SymbolicLinkThenAFileThroughIt", {{"KLO/LINK", 'l', "@OUTSIDE@"}, {"KLO/LINK/THROUGH.TXT", 'f', ""}},
     "KLO/LINK: member is a symbolic link", 0, true},
    {"HardLinkToAMember", {{"KLO/HARD.DLL", 'h', "KLO/DLL/BASELIB.DLL"}}, "KLO/HARD.DLL: member is a hard link", 0,
     false},
    {"HardLinkOutside", {{"KLO/HARD.TXT", 'h', "@OUTSIDE@/POINTEE.TXT"}}, "KLO/HARD.TXT: member is a hard link", 0,
     true},
    {"CharacterDevice", {{"KLO/NULL.DEV", 'c', ""}}, "member is a character device", 0, false},
    {"BlockDevice", {{"KLO/DISK.DEV", 'b', ""}}, "member is a block device", 0, false},
    {"Fifo", {{"KLO/PIPE", 'p', ""}}, "member is a fifo", 0, false},
    {"Socket", {{"KLO/SOCK", 's', ""}}, "member is a socket", ARCHIVE_FORMAT_CPIO_SVR4_NOCRC, false},
    {"DuplicateName", {{"KLO/TCLD.COM", 'f', ""}}, "member names the same file as an earlier member", 0, false},
    {"DuplicateNameInOtherCase", {{"klo/tcld.com", 'f', ""}},
     "klo/tcld.com: member names the same file as an earlier member", 0, false},
    {"FileBelowAFile", {{"KLO/TCLD.COM/INNER.TXT", 'f', ""}}, "both a file and a directory", 0, false},
    {"DirectoryOverAFile", {{"KLO/TCLD.COM/", 'd', ""}}, "both a file and a directory", 0, false},
};
// clang-format on

std::vector<PackageMember> with_hostile_members(std::vector<PackageMember> good, const HostileCase& row,
                                                const std::string& outside) {
  // The hostile members come last, in row order. DuplicateName, FileBelowAFile and
  // DirectoryOverAFile count on good holding KLO/TCLD.COM, and the symbolic link row needs its
  // link before the file that goes through it.
  for (const HostileMember& member : row.members) {
    // A row that lists one member leaves the second zero-initialized, so its name is null.
    if (member.name == nullptr) break;
    // The link becomes a std::string, so a member without one has "" in the table, not null. The
    // content is set for all types, but make_package stores it only for type 'f'.
    good.push_back(
        {expand(member.name, outside), "hostile bytes\n", member.type, expand(member.link, outside)});
  }
  return good;
}

PackageForm hostile_form(const HostileCase& row) {
  PackageForm form;
  // Zero keeps PackageForm's default tar. The Socket row asks for cpio because tar has no member
  // type for a socket.
  if (row.format != 0) form.format = row.format;
  return form;
}

std::string hostile_reason(const HostileCase& row, const std::string& outside) {
  // Needs the same outside as with_hostile_members, or the path in the message will not match:
  // with "/tmp/x" the first row expects "/tmp/x/ABSOLUTE.TXT: member has an absolute path".
  return expand(row.reason, outside);
}

std::vector<PackageMember> damaged_package_members() {
  // As an uncompressed tar, the members begin at 0, 1024, 22016 and 23040: the 20000 bytes of
  // BIG.DAT fill 40 blocks of 512 after its header. A change of order or size here moves the
  // places the damage functions hit.
  return {{"KLO/DLL/BASELIB.DLL", "new baselib"},
          {"KLO/NEW/BIG.DAT", std::string(20000, 'b')},
          {"KLO/TCLD.COM", "new tcld"},
          {"KLO/LAST.DAT", "last"}};
}

const std::vector<DamagedCase> kDamagedCases = {
    {"CutInAHeader",
     {},
     [](const std::vector<PackageMember>& m, std::string p, const std::string&) {
       // Keeps 22016 + 100 bytes, so the third header breaks off after 100 of its 512 bytes.
       return p.substr(0, ustar_member_offset(m, 2) + 100);
     },
     false},
    {"CutInTheData",
     {},
     [](const std::vector<PackageMember>& m, std::string p, const std::string&) {
       // Keeps 1024 + 512 + 100 bytes: BIG.DAT's header is whole and promises 20000 bytes, of
       // which 100 are there.
       return p.substr(0, ustar_member_offset(m, 1) + 512 + 100);
     },
     false},
    // Two members lost, and the cut falls where a header would begin: only
    // the missing end of the archive tells.
    {"CutAtAMemberBoundary",
     {},
     [](const std::vector<PackageMember>& m, std::string p, const std::string&) {
       return p.substr(0, ustar_member_offset(m, 2));
     },
     false},
    {"HeaderChecksumWrong",
     {},
     [](const std::vector<PackageMember>& m, std::string p, const std::string&) {
       // A ustar header begins with the name, so this is the E of "KLO/NEW/BIG.DAT". The name
       // stays well formed, but the header's byte sum grows by 32 and no longer matches the stored
       // one.
       p[ustar_member_offset(m, 1) + 5] ^= 0x20;  // A letter of the second member's name changes case.
       return p;
     },
     false},
    {"StoredDataBroken",  // zip keeps a checksum of each member's data
     {ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE, "zip:compression=store"},
     [](const std::vector<PackageMember>&, std::string p, const std::string&) {
       p[p.size() / 2] ^= 0x55;
       return p;
     },
     false,
     true},
    {"CompressedStreamCut",
     {ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_XZ},
     [](const std::vector<PackageMember>&, std::string p, const std::string&) {
       // The start of the stream survives, so the data is still recognized as xz and the fault
       // shows only when the input runs out.
       return p.substr(0, p.size() / 2);
     },
     false},
    {"CompressedStreamCorrupt",
     {ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_GZIP},
     [](const std::vector<PackageMember>&, std::string p, const std::string&) {
       p[p.size() / 2] ^= 0x55;
       return p;
     },
     false},
    {"NotAnArchive",
     {},
     [](const std::vector<PackageMember>&, std::string, const std::string&) {
       return std::string(4096, 'k');
     },
     false},
    {"Empty",
     {},
     [](const std::vector<PackageMember>&, std::string, const std::string&) { return std::string(); },
     false},
    // A text archive that would copy a file of the host onto the drive.
    {"MtreeNamingAHostFile",
     {},
     [](const std::vector<PackageMember>&, std::string, const std::string& outside_file) {
       // The first line marks the text as mtree, and contents= names the file a member's bytes are
       // read from.
       return "#mtree\n./KLO/SECRET type=file contents=" + outside_file + "\n";
     },
     true},
};

std::string damaged_package(const DamagedCase& row, const std::string& outside_file) {
  const std::vector<PackageMember> members = damaged_package_members();
  // The damage function gets the same members the package was written from, so the offsets it
  // works out fit these bytes.
  return row.damage(members, make_package(members, row.form), outside_file);
}
