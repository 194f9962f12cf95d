// An operation's line: each part is said only where the operation has
// something to say, in a fixed order, and a long subject gives way to the
// outcome.
#include "host/linux/operation_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/linux/host_run.h"
#include "kelo_fs/drive_map.h"
#include "test_tree.h"
#include "trace/trace.h"

namespace {

std::vector<std::string> kept;

void keep(void* /*context*/, const char* line) { kept.emplace_back(line); }

// The lines are made and kept, not written: the trace keeper takes them.
class OperationLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kept.clear();
    unsetenv("KELO_TRACE");
    keep_trace_lines(&trace_, keep);
    start_trace(&trace_, "teclins");
  }

  void TearDown() override { start_trace(&trace_, "teclins"); }

  Trace trace_{};
};

// A run of its own, its lines kept: the operations begin on it.
class HostOperationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kept.clear();
    unsetenv("KELO_TRACE");
    keep_trace_lines(&run_->trace, keep);
    start_trace(&run_->trace, "teclins");
  }

  void TearDown() override { start_trace(&run_->trace, "teclins"); }

  std::unique_ptr<HostRun> run_ = std::make_unique<HostRun>();
};

TEST_F(OperationLineTest, SaysEachPartOnlyWhereThereIsOne) {
  struct Case {
    OperationLine line;
    const char* expected;
  };
  const Case cases[] = {
      {{"lock_drive", " C:", "taken (held already)"}, "teclins: lock_drive C:: taken (held already)"},
      {{"delete", " C:\\A -> /a", "not deleted", "Permission denied"},
       "teclins: delete C:\\A -> /a: not deleted: Permission denied"},
      {{"open_read", " C:\\A -> /a", "ok", nullptr, nullptr}, "teclins: open_read C:\\A -> /a: ok"},
      {{"copy", " C:\\A -> /a to C:\\B -> /b", "ok", "", "leftover /TC~AB12Z.~TC: not removed"},
       "teclins: copy C:\\A -> /a to C:\\B -> /b: ok; leftover /TC~AB12Z.~TC: not removed"},
      {{"copy", " C:\\A to C:\\B", "not copied (undone)", "flush /: Input/output error", "leftover /T"},
       "teclins: copy C:\\A to C:\\B: not copied (undone): flush /: Input/output error; leftover /T"},
      {{"run_command", "", "not started", "no words, or more than 255"},
       "teclins: run_command: not started: no words, or more than 255"},
  };
  for (const Case& c : cases) {
    kept.clear();
    trace_operation_line(trace_, c.line);
    ASSERT_EQ(kept.size(), 1U) << c.expected;
    EXPECT_EQ(kept[0], c.expected);
  }
}

TEST_F(OperationLineTest, ALongSubjectGivesWayInItsMiddleToTheOutcome) {
  const std::string subject = " C:\\KLO -> /" + std::string(300, 'd') + "/KLO";
  const std::string reason(100, 'r');
  trace_operation_line(trace_, {"probe_read", subject.c_str(), "unreadable", reason.c_str()});
  ASSERT_EQ(kept.size(), 1U);
  const std::string& line = kept[0];
  EXPECT_EQ(line.rfind("teclins: probe_read C:\\KLO -> /ddd", 0), 0U) << line;
  EXPECT_NE(line.find("…"), std::string::npos) << line;
  EXPECT_NE(line.find("d/KLO: unreadable: " + reason), std::string::npos) << line;
  EXPECT_EQ(line.size(), line.find(reason) + reason.size()) << line;
}

TEST_F(HostOperationTest, AnOperationWithoutOutcomeIsItsNameAndSubjectCutAtTheEnd) {
  struct Case {
    const char* name;
    std::string subject;
    const char* outcome;
    std::string expected;
  };
  const std::string long_path = " C:\\" + std::string(300, 'p');
  const Case cases[] = {
      {"close", " C:\\KLO\\TCLD.ORG", nullptr, "teclins: close C:\\KLO\\TCLD.ORG"},
      {"exit", " -1 (status 255)", "", "teclins: exit -1 (status 255)"},
      {"read_key", "", "0x53 'S'", "teclins: read_key: 0x53 'S'"},
      {"get_env", " KELO_TRACE", "set empty", "teclins: get_env KELO_TRACE: set empty"},
      // No outcome to give way to: the subject keeps its start, the line is cut where it ends.
      {"close", long_path, "", ("teclins: close" + long_path).substr(0, 200)},
  };
  for (const Case& c : cases) {
    kept.clear();
    HostOperation* operation = begin_operation(*run_, c.name);
    add_to_subject(operation, "%s", c.subject.c_str());
    end_operation(operation, c.outcome);
    ASSERT_EQ(kept.size(), 1U) << c.expected;
    EXPECT_EQ(kept[0].substr(0, c.expected.size()), c.expected);
    const std::size_t cut = kept[0].find("…");  // Only at the line's end, never in the subject's middle.
    EXPECT_TRUE(cut == std::string::npos || cut + std::string("…").size() == kept[0].size()) << kept[0];
  }
}

TEST_F(HostOperationTest, ASubjectStopsAtTheBytesItMayTake) {
  HostOperation* operation = begin_operation(*run_, "run_command", LineKind::Operation, 6);
  add_to_subject(operation, " %s", "C:\\KLO");
  add_to_subject(operation, " %s", "with arguments");
  EXPECT_STREQ(operation->subject, " C:\\K");
  end_operation(operation, "not started");
  ASSERT_EQ(kept.size(), 1U);
  EXPECT_EQ(kept[0], "teclins: run_command C:\\K: not started");
}

TEST_F(HostOperationTest, EachOperationBeginsAnew) {
  HostOperation* operation = begin_operation(*run_, "run_command");
  add_to_subject(operation, " %s", "C:\\KLO");
  end_operation(operation, "not started");
  operation = begin_operation(*run_, "exit");
  add_to_subject(operation, " %d", 0);
  end_operation(operation);
  ASSERT_EQ(kept.size(), 2U);
  EXPECT_EQ(kept[1], "teclins: exit 0");
}

// Walks on a real tree: each adds its text to the subject, and every place
// is let go by the line (the tree's check finds any descriptor left open).
class OperationWalkTest : public TempTree {
 protected:
  void SetUp() override {
    TempTree::SetUp();
    write("c/klo/tcld.org", "x");
    map_drive('C', "c");
    kept.clear();
    unsetenv("KELO_TRACE");
  }

  void TearDown() override {
    start_trace(&run_->trace, "teclins");
    close_drive_roots(&run_->drives);
    TempTree::TearDown();
  }

  // The run's trace: its lines kept, or, untraced, none made.
  void trace(bool traced) {
    if (traced) keep_trace_lines(&run_->trace, keep);
    start_trace(&run_->trace, "teclins");
  }

  std::unique_ptr<HostRun> run_ = std::make_unique<HostRun>();
};

TEST_F(OperationWalkTest, EachWalkIsInTheSubjectAndEveryPlaceIsLetGoByTheLine) {
  trace(true);
  HostOperation* operation = begin_operation(*run_, "copy");
  KeloPlace from;
  KeloPlace to;
  ASSERT_EQ(walk_for(operation, "C:\\KLO\\TCLD.ORG", &from), PathStatus::Ok);
  add_to_subject(operation, " to");
  ASSERT_EQ(walk_for(operation, "C:\\KLO\\NEW.ORG", &to), PathStatus::Ok);
  EXPECT_EQ(from.kind, PlaceKind::File);
  EXPECT_EQ(to.kind, PlaceKind::Missing);
  EXPECT_GE(to.directory, 0);
  end_operation(operation, "ok");
  EXPECT_EQ(from.directory, -1);
  EXPECT_EQ(to.directory, -1);
  ASSERT_EQ(kept.size(), 1U);
  const std::string klo = path("c/klo");
  EXPECT_EQ(kept[0], "teclins: copy C:\\KLO\\TCLD.ORG -> " + klo + "/tcld.org to C:\\KLO\\NEW.ORG -> " + klo +
                         "/NEW.ORG: ok");
}

TEST_F(OperationWalkTest, UntracedTheSubjectStaysEmptyAndNoLineIsMade) {
  trace(false);
  HostOperation* operation = begin_operation(*run_, "probe_read");
  KeloPlace place;
  EXPECT_EQ(walk_for(operation, "C:\\KLO\\TCLD.ORG", &place), PathStatus::Ok);
  add_to_subject(operation, " %s", "more");
  EXPECT_STREQ(operation->subject, "");
  end_operation(operation, "readable");
  EXPECT_EQ(place.directory, -1);
  EXPECT_TRUE(kept.empty());
}

}  // namespace
