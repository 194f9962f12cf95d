/*
 * Backs the host interface with one in-memory object, so installer code runs without touching a
 * real disk, environment or console. Calls read the outcomes a test has set in that object and
 * write back what was done, mostly as strings in the operations list. An operation is logged
 * before its outcome is decided, so failed attempts show up in the list too. State carries over
 * between calls until the reset, which a test needs before it relies on a fresh host.
 */
#include "fake_host.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

struct HostFile {
  // The handle keeps the path rather than a pointer to the file, so each read looks the file up
  // again and sees its current content.
  std::string path;
  std::size_t position = 0;
};

namespace {

FakeHost g_host;

// The match is exact, case included. The pointer leads into the map: adding other files leaves it
// valid, erasing this one or a reset does not.
FakeFile* find_file(const char* path) {
  auto found = g_host.files.find(path);
  return found == g_host.files.end() ? nullptr : &found->second;
}

}  // namespace

FakeHost& fake_host() { return g_host; }
// Assigns over the same object, so references already taken from fake_host() stay good and see the
// cleared state.
void fake_host_reset() { g_host = FakeHost{}; }

bool host_start(int argc, char** argv) {
  g_host.program_path = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  return true;
}

const char* host_program_path() {
  ++g_host.program_path_asked;
  return g_host.program_path.c_str();
}

int host_print(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  char buffer[4096];
  const int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  // vsnprintf returns the full length even when it cuts the text: for 5000 characters, 4095 are
  // recorded and 5000 is returned. A negative length records nothing.
  if (length > 0)
    g_host.output.append(buffer, static_cast<std::size_t>(length) < sizeof buffer
                                     ? static_cast<std::size_t>(length)
                                     : sizeof buffer - 1);
  return length;
}

void host_flush_all() { g_host.operations.push_back("flush"); }

int host_read_key() {
  g_host.operations.push_back("key");
  if (g_host.keys.empty()) return -1;
  const int key = g_host.keys.front();
  g_host.keys.pop_front();
  return key;
}

HostFile* host_open_read(const char* path) {
  const FakeFile* file = find_file(path);
  if (file == nullptr || file->unreadable) return nullptr;
  ++g_host.open_handles;
  return new HostFile{path};
}

FileState host_probe_read(const char* path) {
  const FakeFile* file = find_file(path);
  if (file == nullptr) return FileState::Absent;
  return file->unreadable ? FileState::Unreadable : FileState::Readable;
}

HostFile* host_open_update(const char* path) {
  const FakeFile* file = find_file(path);
  // Unlike opening for reading, this also refuses a read-only or held file.
  if (file == nullptr || file->read_only || file->held || file->unreadable) return nullptr;
  ++g_host.open_handles;
  return new HostFile{path};
}

std::size_t host_read(void* buffer, std::size_t item_size, std::size_t count, HostFile* handle) {
  const FakeFile* file = find_file(handle->path.c_str());
  // The zero check also keeps the division below from dividing by zero.
  if (file == nullptr || item_size == 0) return 0;
  const std::size_t left = file->content.size() - handle->position;
  // Only whole items are read: with 10 bytes left, items of 4 and a count of 5, 10 / 4 gives 2
  // items and the position moves by 8. The last 2 bytes stay unread.
  const std::size_t items = std::min(count, left / item_size);
  std::memcpy(buffer, file->content.data() + handle->position, items * item_size);
  handle->position += items * item_size;
  return items;
}

void host_close(HostFile* handle) {
  --g_host.open_handles;
  delete handle;
}

int host_copy_file(const char* source, const char* target) {
  g_host.operations.push_back(std::string("copy ") + source + " -> " + target);
  const FakeFile* from = find_file(source);
  if (from == nullptr || from->unreadable || g_host.copy_fails_to.count(target) != 0) return 1;
  // Only the content is carried over; the target's flags start out false, whatever either file
  // had.
  g_host.files[target] = FakeFile{from->content};
  return 0;
}

int host_copy_new_file(const char* source, const char* target) {
  g_host.operations.push_back(std::string("copy_new ") + source + " -> " + target);
  const FakeFile* from = find_file(source);
  if (from == nullptr || from->unreadable || g_host.copy_fails_to.count(target) != 0 ||
      find_file(target) != nullptr)
    return 1;
  g_host.files[target] = FakeFile{from->content};
  return 0;
}

DriveLockOutcome host_lock_drive(const char* const files[], const char* const backups[], int count) {
  std::string operation = "lock";
  for (int i = 0; i < count; ++i) operation += std::string(" ") + files[i];
  operation += " keeping";
  for (int i = 0; i < count; ++i) operation += std::string(" ") + backups[i];
  g_host.operations.push_back(operation);
  return g_host.lock_outcome;
}

int host_delete_file(const char* path) {
  g_host.operations.push_back(std::string("delete ") + path);
  // A chosen failure is tested first, so the file then stays in the map. Otherwise erase both
  // removes it and tells whether it existed.
  if (g_host.delete_fails.count(path) != 0 || g_host.files.erase(path) == 0) return 1;
  return 0;
}

UnlockOutcome host_unlock_module(const char* path) {
  g_host.operations.push_back(std::string("unlock ") + path);
  auto found = g_host.unlock_outcomes.find(path);
  // A chosen outcome wins even when the file does not exist.
  if (found != g_host.unlock_outcomes.end()) return found->second;
  return find_file(path) == nullptr ? UnlockOutcome::FileNotFound : UnlockOutcome::Success;
}

namespace {

// The value of an entry "NAME=value" for name, read from the entry as it
// stands now; nullptr when it is not that name's.
const char* value_in(const char* entry, const char* name) {
  const std::size_t length = std::strlen(name);
  // For "PATH", the entry "PATH=C:\KLO" has '=' at index 4, so the value starts at index 5;
  // "PATHEXT=.COM" has 'E' there and is passed over.
  return std::strncmp(entry, name, length) == 0 && entry[length] == '=' ? entry + length + 1 : nullptr;
}

}  // namespace

const char* host_get_env(const char* name) {
  for (const char* entry : g_host.put_entries)
    if (const char* value = value_in(entry, name)) return value;
  auto found = g_host.environment.find(name);
  return found == g_host.environment.end() ? nullptr : found->second.c_str();
}

int host_put_env(char* text) {
  g_host.operations.push_back(std::string("putenv ") + text);
  // A chosen failure leaves the environment and the last text taken as they were.
  if (g_host.put_env_result != 0) return g_host.put_env_result;
  g_host.put_env_text = text;
  const char* equals = std::strchr(text, '=');
  if (equals == nullptr) return 0;
  const std::string name(text, static_cast<std::size_t>(equals - text));
  // The older text for this name must go first, since lookup returns the first match and would go
  // on giving the old value.
  std::erase_if(g_host.put_entries,
                [&](const char* entry) { return value_in(entry, name.c_str()) != nullptr; });
  g_host.put_entries.push_back(text);
  g_host.environment.erase(name);
  return 0;
}

int host_run_command(const char* command_line) {
  g_host.operations.push_back(std::string("run ") + command_line);
  // Looked up at the moment of the command, so later changes to PATH don't alter what was
  // recorded.
  const char* path = host_get_env("PATH");
  g_host.path_at_command.push_back(path == nullptr ? "<unset>" : path);
  return g_host.command_status;
}

void host_note_finding(FindingKind kind, const char* text) {
  g_host.findings.emplace_back(text);
  g_host.finding_kinds.push_back(kind);
}

void host_note_question(char drive, bool unpacks) {
  g_host.question = std::string(1, drive) + (unpacks ? " unpacks" : "");
}

void host_note_failure() { g_host.failure_noted = true; }

void host_exit(int) { std::abort(); }  // Tests call the run, never the entry.
