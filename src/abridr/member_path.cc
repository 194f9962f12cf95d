// Member names are held to plain printable ASCII: the tree is Kelo's, its
// names are code page 850 at best, and no byte outside ASCII has one meaning
// on both sides. Refusing them keeps messages and Kelo paths plain ASCII.
#include "abridr/member_path.h"

#include <cstring>

#include "text/ascii.h"

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

constexpr std::size_t kLongestName = 8;
constexpr std::size_t kLongestExtension = 3;

// One component as a Kelo 8.3 name; "." and ".." are dealt with before.
MemberName check_component(const char* start, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    if (start[i] != '.' && !is_kelo_name_char(start[i])) return MemberName::BadChar;
  if (start[0] == '.') return MemberName::LeadingDot;
  if (start[size - 1] == '.') return MemberName::TrailingDot;
  const char* dot = static_cast<const char*>(std::memchr(start, '.', size));
  const std::size_t name_size = dot != nullptr ? static_cast<std::size_t>(dot - start) : size;
  if (dot != nullptr && std::memchr(dot + 1, '.', size - name_size - 1) != nullptr)
    return MemberName::SecondDot;
  if (name_size > kLongestName) return MemberName::NameTooLong;
  if (dot != nullptr && size - name_size - 1 > kLongestExtension) return MemberName::ExtensionTooLong;
  return MemberName::Ok;
}

// What the name as a whole says, before its components are looked at.
MemberName check_whole_name(const char* name) {
  if (name == nullptr) return MemberName::NotPlain;  // libarchive could not convert it
  if (name[0] == '\0') return MemberName::Empty;
  for (const char* p = name; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c > 0x7E) return MemberName::NotPlain;
  }
  if (is_separator(name[0])) return MemberName::Absolute;
  if (is_ascii_letter(name[0]) && name[1] == ':') return MemberName::Drive;
  if (std::strpbrk(name, ":*?\"<>|") != nullptr) return MemberName::BadChar;
  return MemberName::Ok;
}

// Adds a component to the normal form of *length bytes. False when it
// does not fit.
bool append_component(char* normal, std::size_t normal_size, std::size_t* length, const char* start,
                      std::size_t size) {
  const std::size_t needed = *length + (*length > 0 ? 1 : 0) + size + 1;
  if (needed > normal_size) return false;
  if (*length > 0) normal[(*length)++] = '\\';
  std::memcpy(normal + *length, start, size);
  *length += size;
  normal[*length] = '\0';
  return true;
}

}  // namespace

bool is_kelo_name_char(char c) {
  return is_ascii_letter(c) || (c >= '0' && c <= '9') ||
         (c != '\0' && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr);
}

MemberName check_member_name(const char* name, char* normal, std::size_t normal_size) {
  if (normal_size == 0) return MemberName::TooLong;  // Not even the empty normal form fits.
  normal[0] = '\0';
  if (const MemberName whole = check_whole_name(name); whole != MemberName::Ok) return whole;

  // A name that climbs out is told as such wherever it climbs, before any
  // name that is no 8.3 name.
  MemberName first_fault = MemberName::Ok;
  std::size_t length = 0;
  const char* p = name;
  while (*p != '\0') {
    while (is_separator(*p)) ++p;
    const char* start = p;
    while (*p != '\0' && !is_separator(*p)) ++p;
    const auto size = static_cast<std::size_t>(p - start);
    if (size == 0 || (size == 1 && start[0] == '.')) continue;
    if (size == 2 && start[0] == '.' && start[1] == '.') {
      normal[0] = '\0';
      return MemberName::ClimbsOut;
    }
    if (first_fault == MemberName::Ok) first_fault = check_component(start, size);
    if (first_fault == MemberName::Ok && !append_component(normal, normal_size, &length, start, size)) {
      normal[0] = '\0';
      return MemberName::TooLong;
    }
  }
  if (first_fault != MemberName::Ok) normal[0] = '\0';
  return first_fault;
}

const char* member_name_text(MemberName status) {
  switch (status) {
    case MemberName::Ok:
      return "member name is fine";
    case MemberName::Empty:
      return "member has an empty name";
    case MemberName::Absolute:
      return "member has an absolute path";
    case MemberName::Drive:
      return "member names a drive";
    case MemberName::ClimbsOut:
      return "member climbs out of the drive (\"..\")";
    case MemberName::NotPlain:
      return "member name is not plain printable ASCII";
    case MemberName::BadChar:
      return "member name has a character a Kelo name cannot hold";
    case MemberName::LeadingDot:
      return "member name is no Kelo 8.3 name: a name in it begins with a dot";
    case MemberName::TrailingDot:
      return "member name is no Kelo 8.3 name: a name in it ends with a dot";
    case MemberName::SecondDot:
      return "member name is no Kelo 8.3 name: a name in it has a second dot";
    case MemberName::NameTooLong:
      return "member name is no Kelo 8.3 name: more than 8 characters before a dot";
    case MemberName::ExtensionTooLong:
      return "member name is no Kelo 8.3 name: an extension of more than 3 characters";
    case MemberName::TooLong:
      return "member name is too long";
  }
  return "member name is refused";
}

std::string upper_case(const std::string& text) {
  std::string result = text;
  for (char& c : result) {
    c = ascii_upper(c);
  }
  return result;
}

std::string kelo_path_of(char drive, const std::string& normal) {
  return std::string(1, drive) + ":\\" + normal;
}

void split_normal(const std::string& normal, std::string* directory, std::string* name) {
  const std::size_t cut = normal.rfind('\\');
  *directory = cut == std::string::npos ? "" : normal.substr(0, cut);
  *name = cut == std::string::npos ? normal : normal.substr(cut + 1);
}
