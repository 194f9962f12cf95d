// The member-name check on any name and any buffer size. The input is
//   byte 0   the size of the buffer for the normal form: 1-254 as it is,
//            255 the size the unpacking tool gives (4096)
//   byte 1   1: the archive gave no name at all
//   rest     the name, up to its first zero byte
// A name that passes must be safe to put under a drive's root and its normal
// form must be its components joined by '\'; a refusal must name a fault the
// name really has, in a text no other fault has, and leave the normal form
// empty. Both buffers are of the exact size, so the sanitizer sees any byte
// read or written past them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "abridr/member_path.h"
#include "fuzz_check.h"

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::vector<std::string> components(const std::string& name) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : name + '/') {
    if (!is_separator(c)) {
      part += c;
      continue;
    }
    if (!part.empty() && part != ".") parts.push_back(part);
    part.clear();
  }
  return parts;
}

bool has_byte_outside_printable_ascii(const std::string& name) {
  return std::ranges::any_of(name, [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E;
  });
}

bool kelo_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string("!#$%&'()-@^_`{}~").find(c) != std::string::npos;
}

// A part other than "." and "..", which the walk takes as they are.
bool a_name(const std::string& part) { return part != "." && part != ".."; }

bool is_kelo_short_name(const std::string& part) {
  const std::size_t dot = part.find('.');
  const std::string base = part.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : part.substr(dot + 1);
  if (base.empty() || base.size() > 8 || extension.size() > 3) return false;
  if (dot != std::string::npos && extension.empty()) return false;
  return std::ranges::all_of(base + extension, kelo_char);
}

// True when some name among parts passes test.
template <typename Test>
bool some_name(const std::vector<std::string>& parts, Test test) {
  return std::ranges::any_of(parts, [&](const std::string& part) { return a_name(part) && test(part); });
}

constexpr MemberName kStatuses[] = {
    MemberName::Ok,          MemberName::Empty,     MemberName::Absolute,    MemberName::Drive,
    MemberName::ClimbsOut,   MemberName::NotPlain,  MemberName::BadChar,     MemberName::LeadingDot,
    MemberName::TrailingDot, MemberName::SecondDot, MemberName::NameTooLong, MemberName::ExtensionTooLong,
    MemberName::TooLong,
};

// The message says this status alone: no other status shares its text, so
// a refusal is never told as another fault, nor as a name that is fine.
bool text_is_its_own(MemberName status) {
  const std::string text = member_name_text(status);
  return std::ranges::none_of(
      kStatuses, [&](MemberName other) { return other != status && text == member_name_text(other); });
}

bool names_a_drive(const std::string& name) {
  return name.size() >= 2 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
         name[1] == ':';
}

// What a refused name was checked for.
struct Facts {
  bool no_name;
  const std::string& name;
  const std::vector<std::string>& parts;
  const std::string& joined;
  bool climbs;
  std::size_t normal_size;
};

// True when the fault status names is one the name really has.
bool refusal_holds(MemberName status, const Facts& facts) {
  const bool no_name = facts.no_name;
  const std::string& name = facts.name;
  const std::vector<std::string>& parts = facts.parts;
  switch (status) {
    case MemberName::Ok:
      return false;
    case MemberName::Empty:
      return (!no_name && name.empty());
    case MemberName::Absolute:
      return (!no_name && is_separator(name[0]));
    case MemberName::Drive:
      return (!no_name && names_a_drive(name));
    case MemberName::ClimbsOut:
      return !no_name && facts.climbs;
    case MemberName::NotPlain:
      return (no_name || has_byte_outside_printable_ascii(name));
    case MemberName::BadChar:
      return !no_name && some_name(parts, [](const std::string& part) {
        return std::ranges::any_of(part, [](char c) { return c != '.' && !kelo_char(c); });
      });
    case MemberName::LeadingDot:
      return (!no_name && some_name(parts, [](const std::string& part) { return part[0] == '.'; }));
    case MemberName::TrailingDot:
      return (!no_name && some_name(parts, [](const std::string& part) { return part.back() == '.'; }));
    case MemberName::SecondDot:
      return (!no_name &&
              some_name(parts, [](const std::string& part) { return part.find('.') != part.rfind('.'); }));
    case MemberName::NameTooLong:
      return (!no_name && some_name(parts, [](const std::string& part) { return part.find('.') > 8; }));
    case MemberName::ExtensionTooLong:
      return (!no_name && some_name(parts, [](const std::string& part) {
        const std::size_t dot = part.find('.');
        return dot != std::string::npos && part.size() - dot - 1 > 3;
      }));
    case MemberName::TooLong:
      return facts.normal_size == 0 || (!no_name && facts.joined.size() >= facts.normal_size);
  }
  return false;
}

// A name that passed is safe under a drive's root, made of Kelo 8.3 names,
// and normal holds its components joined by '\'.
void check_accepted(const Facts& facts, const char* normal) {
  const std::string& name = facts.name;
  FUZZ_CHECK(!facts.no_name && !name.empty());
  FUZZ_CHECK(!has_byte_outside_printable_ascii(name));
  FUZZ_CHECK(!is_separator(name[0]) && !names_a_drive(name));
  FUZZ_CHECK(name.find_first_of(":*?\"<>|") == std::string::npos);
  FUZZ_CHECK(!facts.climbs);
  for (const std::string& part : facts.parts) FUZZ_CHECK(is_kelo_short_name(part));
  FUZZ_CHECK(facts.joined.size() < facts.normal_size);
  FUZZ_CHECK(std::string(normal) == facts.joined);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t normal_size = data[0] == 255 ? 4096 : data[0];
  const bool no_name = data[1] == 1;
  // The fuzzer's bytes read as the name's text.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
  const char* rest = reinterpret_cast<const char*>(data) + 2;
  const std::string name(rest, strnlen(rest, size - 2));

  auto name_copy = std::make_unique<char[]>(name.size() + 1);
  std::memcpy(name_copy.get(), name.c_str(), name.size() + 1);
  auto normal = std::make_unique<char[]>(normal_size);
  const MemberName status = check_member_name(no_name ? nullptr : name_copy.get(), normal.get(), normal_size);

  const std::vector<std::string> parts = components(name);
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : "\\") + part;
  bool climbs = false;
  for (const std::string& part : parts) climbs = climbs || part == "..";

  FUZZ_CHECK(text_is_its_own(status));
  const Facts facts{no_name, name, parts, joined, climbs, normal_size};
  if (status == MemberName::Ok) {
    check_accepted(facts, normal.get());
    return 0;
  }
  FUZZ_CHECK(normal_size == 0 || normal[0] == '\0');
  FUZZ_CHECK(refusal_holds(status, facts));
  return 0;
}
