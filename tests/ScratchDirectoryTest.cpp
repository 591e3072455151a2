// The scratch directory of TestMain: a death-test child re-runs main and exits inside its test,
// so it must work inside the directory of the test process that started it, which that process
// removes with its own when its tests are done.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

TEST(ScratchDirectoryDeathTest, ChildWorksInsideTheParentsDirectory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto child = [] {
    const std::string parent = std::filesystem::read_symlink("/proc/" + std::to_string(getppid()) + "/cwd").string();
    const std::string here = std::filesystem::current_path().string();
    fprintf(stderr, "child in %s, parent in %s\n", here.c_str(), parent.c_str());
    exit(here.rfind(parent + "/", 0) == 0 ? 0 : 1);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}
