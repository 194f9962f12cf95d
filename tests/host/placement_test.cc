// A group of temporaries put in place all or none, on a real directory:
// every file new, or every target as it was and no temporary left.
#include "kelo_fs/placement.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>

#include "io/write_all.h"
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
    for (int i = 0; i < 3; ++i) {
      int fd = -1;
      ASSERT_EQ(create_temporary_in(directory, temp_names[i], sizeof temp_names[i], &fd), 0);
      const std::string content = std::string("new ") + targets[i];
      ASSERT_EQ(write_all(fd, content.data(), content.size()), 0);
      close(fd);
      files[i] = {files_directory, temp_names[i], targets[i], {false, 0}, {}, -1, false};
    }
    GroupFailure failure{};
    EXPECT_EQ(place_all(files, 3, &parent, 1, &failure), c.result);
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
      EXPECT_EQ(list(c.name), before);  // No temporary left, nothing new.
    }
    close(directory);
    close(unflushable);
  }
}

}  // namespace
