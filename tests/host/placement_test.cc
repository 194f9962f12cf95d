// A group of temporaries put in place all or none, on a real directory:
// every file new, or every target as it was and no temporary left.
#include "kelo_fs/placement.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>

#include "io/write_all.h"
#include "kelo_fs/flush_together.h"
#include "kelo_fs/placement_group.h"
#include "kelo_fs/temporary.h"
#include "test_tree.h"

namespace {

class PlacementGroupTest : public TempTree {};

// Where a group is kept from going in.
enum class Obstacle {
  None,
  DirectoryAtTarget,        // a directory stands at the second file's target
  FilesDirectoryUnflushed,  // the files' directory is held by a descriptor that cannot be flushed
  NewDirectoryUnflushed,    // so is the directory holding a directory made for them
  NameAppeared,             // a file appeared at the new name after it was found free
  NewFileUnflushed,         // the new file, flushed in place, is held by a descriptor that cannot be
};

struct GroupCase {
  const char* name;
  Obstacle obstacle;
  int result;
  GroupStep step;
  std::size_t index;
  int undo_error;  // each file's: its undo back in place, but its flush refused with this, or 0
};

TEST_F(PlacementGroupTest, PutsEveryFileInPlaceOrNone) {
  const GroupCase cases[] = {
      {"nothing in the way", Obstacle::None, 0, GroupStep::PutInPlace, 0, 0},
      {"a directory at a target", Obstacle::DirectoryAtTarget, EISDIR, GroupStep::PutInPlace, 1, 0},
      {"the files' directory", Obstacle::FilesDirectoryUnflushed, EBADF, GroupStep::FlushDirectory, 0, EBADF},
      {"a new directory's parent", Obstacle::NewDirectoryUnflushed, EBADF, GroupStep::FlushNewDirectory, 0,
       0},
      {"a name appeared", Obstacle::NameAppeared, EEXIST, GroupStep::PutInPlace, 2, 0},
      {"the new file flushed in place", Obstacle::NewFileUnflushed, EBADF, GroupStep::FlushFile, 2, 0},
  };
  const char* const targets[] = {"A", "B", "NEW"};  // NEW: nothing stands there before
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.name);
    make_dirs(c.name);
    write(std::string(c.name) + "/A", "old A");
    if (c.obstacle == Obstacle::DirectoryAtTarget)
      make_dirs(std::string(c.name) + "/B");
    else
      write(std::string(c.name) + "/B", "old B");
    if (c.obstacle == Obstacle::NameAppeared) write(std::string(c.name) + "/NEW", "another NEW");
    const std::vector<std::string> before = list(c.name);
    // O_PATH: names can be changed through it, but it cannot be flushed.
    const int directory = open(path(c.name).c_str(), O_RDONLY | O_DIRECTORY);
    const int unflushable = open(path(c.name).c_str(), O_PATH | O_DIRECTORY);
    ASSERT_GE(directory, 0);
    ASSERT_GE(unflushable, 0);
    const int files_directory = c.obstacle == Obstacle::FilesDirectoryUnflushed ? unflushable : directory;
    const int parent = c.obstacle == Obstacle::NewDirectoryUnflushed ? unflushable : directory;

    char temp_names[3][NAME_MAX + 1];
    PendingFile files[3];
    NameSeed names{};
    for (int i = 0; i < 3; ++i) {
      int fd = -1;
      ASSERT_EQ(create_temporary_in(directory, &names, temp_names[i], sizeof temp_names[i], &fd), 0);
      const std::string content = std::string("new ") + targets[i];
      ASSERT_EQ(write_all(fd, content.data(), content.size()), 0);
      close(fd);
      files[i] = {files_directory, temp_names[i], targets[i], {false, 0}, {}, -1};
    }
    files[2].to_new_name = true;  // nothing stood at NEW when it was looked at
    const int new_file = open(path(std::string(c.name) + "/" + temp_names[2]).c_str(), O_PATH);
    if (c.obstacle == Obstacle::NewFileUnflushed) {
      files[2].flush_in_place = true;  // as where entries hold sizes
      files[2].fd = new_file;
    }
    GroupFailure failure{};
    EXPECT_EQ(place_all(files, 3, &parent, 1, &failure, &names), c.result);
    if (c.result == 0) {
      EXPECT_EQ(read(std::string(c.name) + "/A"), "new A");
      EXPECT_EQ(read(std::string(c.name) + "/B"), "new B");
      EXPECT_EQ(read(std::string(c.name) + "/NEW"), "new NEW");
      EXPECT_EQ(list(c.name), (std::vector<std::string>{"A", "B", "NEW"}));
    } else {
      EXPECT_EQ(failure.step, c.step);
      EXPECT_EQ(failure.index, c.index);
      EXPECT_EQ(failure.error, c.result);
      // An undo is done once its directory is flushed: one that cannot be
      // is back in place, but the undo says it may not be on disk.
      for (const PendingFile& file : files) {
        const bool placed = c.obstacle != Obstacle::DirectoryAtTarget || std::string(file.target) == "A";
        EXPECT_EQ(file.undo_error, placed ? c.undo_error : 0) << file.target;
        EXPECT_EQ(file.undone_in_place, placed && c.undo_error != 0) << file.target;
      }
      EXPECT_EQ(read(std::string(c.name) + "/A"), "old A");
      EXPECT_EQ(read(std::string(c.name) + "/NEW"),
                c.obstacle == Obstacle::NameAppeared ? "another NEW" : "<missing>");
      EXPECT_EQ(list(c.name), before);  // No temporary left, nothing new.
    }
    close(new_file);
    close(directory);
    close(unflushable);
  }
}

}  // namespace

namespace {

class FlushTogetherTest : public TempTree {};

// Three files written and open, made durable together; a file system
// flush refused names none of them. (A file's own refusal, which an older
// kernel's syncfs keeps to itself, is the fault tests': strace fails it.)
TEST_F(FlushTogetherTest, FlushesEveryFileOrSaysWhichWasRefused) {
  struct {
    const char* name;
    int refused_file;  // -1: none; else that one is held by a descriptor that cannot be flushed
    bool directory_unflushable;
    int result;
    std::size_t refused;
  } const cases[] = {
      {"all flushed", -1, false, 0, 3},
      {"the file system refused", -1, true, EBADF, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_dirs(c.name);
    const int directory = open(path(c.name).c_str(), O_RDONLY | O_DIRECTORY);
    const int unflushable = open(path(c.name).c_str(), O_PATH | O_DIRECTORY);
    ASSERT_GE(directory, 0);
    int fds[3];
    NameSeed names{};
    for (int i = 0; i < 3; ++i) {
      char name[NAME_MAX + 1];
      ASSERT_EQ(create_temporary_in(directory, &names, name, sizeof name, &fds[i]), 0);
      ASSERT_EQ(write_all(fds[i], "data", 4), 0);
      if (i == c.refused_file) {
        close(fds[i]);
        fds[i] = open(path(std::string(c.name) + "/" + name).c_str(), O_PATH);
      }
    }
    std::size_t refused = 99;
    const int directories[] = {c.directory_unflushable ? unflushable : directory, directory};
    EXPECT_EQ(flush_together(fds, 3, directories, 2, &refused), c.result);
    EXPECT_EQ(refused, c.refused);
    for (const int fd : fds) close(fd);
    close(unflushable);
    close(directory);
  }
}

}  // namespace
