// Runs the tests in a scratch directory of their own, so that the statistics files that the
// utilities write never collide between test processes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  char templ[] = "/tmp/calmora-unit-XXXXXX";
  const bool scratch = mkdtemp(templ) != nullptr && chdir(templ) == 0;
  const int rc = RUN_ALL_TESTS();
  if (scratch) {
    std::error_code ec;
    std::filesystem::remove_all(templ, ec);
  }
  return rc;
}
