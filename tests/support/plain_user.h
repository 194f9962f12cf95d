// A user whom file modes bind, for tests of files that user cannot read:
// this process's own user when it is not root; for root, nobody (65534),
// whom a forked child becomes before it does anything else.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

struct PlainUser {
  uid_t uid = 0;
  gid_t gid = 0;
  bool switch_needed = false;  // root: a child must become the user first
};

// Finds the user and makes sure a file of mode 0 refuses it. Empty when
// there is one; else why not, for a test to skip with.
std::string find_plain_user(PlainUser* user);

// Becomes user and group uid and gid, with no supplementary groups. False
// when the system refuses.
bool switch_to_user(uid_t uid, gid_t gid);

// In a forked child: becomes the user where a switch is needed.
bool become_plain_user(const PlainUser& user);

// Runs fn in a forked child that became the user first, and gives back the
// bytes fn returned there; nothing when the child could not become the user
// or did not finish. The test process itself stays who it is.
std::optional<std::string> run_as(const PlainUser& user, const std::function<std::string()>& fn);

// Gives root and everything below it to the user, so that it works there as
// the owner of an installation (nothing to do for one's own user).
void give_tree_to(const PlainUser& user, const std::string& root);
