// Runs the tests in a scratch directory of their own, so that the statistics files that the
// utilities write never collide between test processes. A test process started by another one
// (a death-test child re-runs main and exits inside its test) makes its directory inside the
// starter's, which the starter removes with its own when its tests are done.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr const char* kScratchVar = "CALMORA_UNIT_SCRATCH";

// Creates the scratch directory, inside the starter's if there is one, and returns its path, or
// an empty text if none could be made.
std::string MakeScratch() {
  const char* outer = getenv(kScratchVar);
  const std::string candidates[] = {outer != nullptr ? std::string(outer) + "/nested-XXXXXX" : std::string(),
                                    "/tmp/calmora-unit-XXXXXX"};
  for (const std::string& path : candidates) {
    if (path.empty()) continue;
    std::vector<char> templ(path.c_str(), path.c_str() + path.size() + 1);
    if (mkdtemp(templ.data()) != nullptr) return templ.data();
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const std::string scratch = MakeScratch();
  const bool inScratch = !scratch.empty() && chdir(scratch.c_str()) == 0;
  if (inScratch) setenv(kScratchVar, scratch.c_str(), 1);
  const int rc = RUN_ALL_TESTS();
  if (!scratch.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
  }
  return rc;
}
