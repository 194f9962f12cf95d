// An in-memory host for the installer's tests: files, environment, keys and
// command outcomes are set up by the test; output and operations are
// recorded so a test can check both what was printed and what was done.
#pragma once

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"

struct FakeFile {
  std::string content;
  bool read_only = false;   // opens for reading only
  bool held = false;        // loaded by the system: readable, not writable
  bool unreadable = false;  // there, but opens neither for reading nor for writing
};

struct FakeHost {
  std::map<std::string, FakeFile> files;  // keyed by the exact Kelo path
  // The environment as the run finds it. A variable handed to host_put_env
  // leaves it: from then on it is the text handed over, read through the
  // caller's pointer as environ is, so a freed or reused text shows.
  std::map<std::string, std::string> environment;
  std::vector<const char*> put_entries;  // "NAME=value" texts, as host_put_env got them
  std::deque<int> keys;                  // what host_read_key returns, in order; -1 when used up

  // Outcomes a test may choose.
  std::map<std::string, UnlockOutcome> unlock_outcomes;  // default Success
  std::set<std::string> copy_fails_to;                   // targets whose copy fails
  std::set<std::string> delete_fails;                    // paths whose deletion fails
  int put_env_result = 0;
  DriveLockOutcome lock_outcome = DriveLockOutcome::Taken;
  int command_status = 0;
  std::string program_path;  // what host_program_path gives: argument 0, as host_start got it

  // What happened.
  std::string output;                        // every byte printed, \n as is
  std::vector<std::string> operations;       // "lock F1 F2... keeping B1 B2...", "copy S -> T",
                                             // "copy_new S -> T", "unlock P", "delete P", "run C",
                                             // "flush", "key"
  std::vector<std::string> path_at_command;  // PATH as each command saw it
  const char* put_env_text = nullptr;        // the last text host_put_env took
  std::vector<std::string> findings;         // texts handed to host_note_finding, in order
  std::vector<FindingKind> finding_kinds;    // and what each was about
  std::string question;                      // host_note_question's drive, and " unpacks" where it said so
  bool failure_noted = false;                // host_note_failure was called
  int open_handles = 0;
  int program_path_asked = 0;  // calls of host_program_path
};

// The one fake host of the test binary, cleared by fake_host_reset.
FakeHost& fake_host();
void fake_host_reset();
