// An operation's line: each part is said only where the operation has
// something to say, in a fixed order, and a long subject gives way to the
// outcome.
#include "host/linux/operation_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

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

}  // namespace
