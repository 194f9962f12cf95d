// Shared set-up for the installer's scenario tests: a fresh fake host per
// test, release records, and the expected console texts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_text.h"
#include "fake_host.h"
#include "release_record.h"

// Runs the installer as if typed at the prompt: argv[0] then the arguments.
int run_with(const std::vector<std::string>& arguments);

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_host_reset(); }
  void TearDown() override { EXPECT_EQ(fake_host().open_handles, 0) << "a file was left open"; }
};
