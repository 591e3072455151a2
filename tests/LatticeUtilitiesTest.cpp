// The lattice utilities on the reference family of the tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "driver/D3Q19.h"
#include "driver/Geometry.h"
#include "driver/Lattice.h"
#include "driver/Memory.h"
#include "driver/Vtk.h"
#include "tests/DenseStepper.h"
#include "tests/Support.h"

namespace {

// Runs the test in a directory of its own and leaves it afterwards. It lies inside the test
// process's scratch directory, so that it goes with that one when a death-test child ends
// inside the test.
class ScratchDir {
 public:
  ScratchDir() {
    std::string templ = (std::filesystem::current_path() / "util-XXXXXX").string();
    // mkdtemp replaces the X characters in place and returns null on failure. In that case dir_
    // stays empty, the test goes on in the current directory and the destructor removes nothing.
    if (mkdtemp(templ.data()) == nullptr) return;
    dir_ = templ;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  ~ScratchDir() {
    if (dir_.empty()) return;
    // Step out first, since the directory to be deleted is still the working directory. The
    // error_code overload reports a failed removal through ec instead of throwing out of the
    // destructor.
    std::filesystem::current_path(old_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::string dir_;
  std::filesystem::path old_;
};

// Binary mode keeps the raw bytes of the VTK output unchanged. A file that cannot be opened yields
// an empty string, which the size and line checks of the callers then report.
std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A lattice of the given geometry and a reference-family state on it (all PDFs zero).
struct Lattice {
  LatticeInfo ld = {};
  KernelData* kd = nullptr;

  // The flags come by value because the builder may write into the array it gets; the vector needs
  // three entries. The geometry is built before init, which is handed the finished ld.
  Lattice(GeoType type, int32_t nX, int32_t nY, int32_t nZ, std::vector<int32_t> periodic = {0, 0, 0}) {
    int32_t dims[3] = {nX, nY, nZ};
    GeoCreateByType(type, nullptr, dims, periodic.data(), &ld);
    CliParams cli = {0, nullptr, 0, nullptr};
    g_denseStepperKernels[0].init(&ld, &kd, &cli);
  }
  ~Lattice() {
    // The state goes first, while the lattice it was set up on is still complete; the node types
    // are freed afterwards.
    g_denseStepperKernels[0].deinit(&ld, &kd);
    MemFree(&ld.nodeTypes);
  }
  // Gives a writable reference. Tests relabel nodes through it after init has run, which changes
  // what the utilities find in ld but does not set up kd again.
  int32_t& Type(int32_t x, int32_t y, int32_t z) { return ld.nodeTypes[LatIndex(&ld, x, y, z)]; }
  std::vector<PdfT> Node(int32_t x, int32_t y, int32_t z) {
    std::vector<PdfT> f(N_D3Q19);
    kd->getNode(kd, x, y, z, f.data());
    return f;
  }
  void SetNode(int32_t x, int32_t y, int32_t z, const std::vector<PdfT>& f) { kd->setNode(kd, x, y, z, f.data()); }
  template <typename Fn>
  void ForEach(Fn fn) {
    for (int32_t z = 0; z < ld.dims[2]; ++z)
      for (int32_t y = 0; y < ld.dims[1]; ++y)
        for (int32_t x = 0; x < ld.dims[0]; ++x) fn(x, y, z);
  }
  // Every node, obstacles included (the reference family stores them), set by fn(x, y, z).
  template <typename Fn>
  void Fill(Fn fn) {
    ForEach([&](int32_t x, int32_t y, int32_t z) { SetNode(x, y, z, fn(x, y, z)); });
  }
};

// Sums c[d] * f[d] over the 19 directions. With D3Q19_X as c this is the x momentum, and with the
// ones of Density it is the plain sum.
double Moment(const std::vector<PdfT>& f, const int32_t* c) {
  double m = 0.0;
  for (int d = 0; d < N_D3Q19; ++d) m += c[d] * f[(size_t)d];
  return m;
}
double Density(const std::vector<PdfT>& f) {
  static const int32_t one[N_D3Q19] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  return Moment(f, one);
}

// A deterministic PDF pattern without symmetries.
std::vector<PdfT> Pattern(int32_t x, int32_t y, int32_t z) {
  std::vector<PdfT> f(N_D3Q19);
  // Values run from 0.01 to 0.17. Node (1, 0, 0) at d = 2 gives 14 + 3 = 17, which the modulo
  // turns into 0 and the formula into 0.01. One step along an axis shifts the sum by 3, 5 or 11,
  // none a multiple of 17, so adjacent nodes differ in every direction and a write to the wrong
  // one shows.
  for (int d = 0; d < N_D3Q19; ++d) f[(size_t)d] = 0.01 * (1 + (d * 7 + x * 3 + y * 5 + z * 11) % 17);
  return f;
}

// --- VtkWrite ---

uint64_t BigEndianAt(const std::string& s, size_t pos) {
  uint64_t v = 0;
  // The cast matters for bytes from 0x80 up: where char is signed, f4 would be widened with ones
  // and overwrite the bytes already collected.
  for (size_t i = 0; i < 8; ++i) v = (v << 8) | (unsigned char)s[pos + i];
  return v;
}
double DoubleAt(const std::string& s, size_t pos) {
  const uint64_t bits = BigEndianAt(s, pos);
  double d;
  // Copying the bits reinterprets them without breaking the aliasing rules. The shifts in
  // BigEndianAt already gave the value in host order, so no further swap is needed.
  memcpy(&d, &bits, sizeof d);
  return d;
}

TEST(VtkWrite, LayoutOfATwoByTwoByTwoLattice) {
  ScratchDir scratch;
  Lattice lat(GeoFluid, 2, 2, 2);
  // Node i (in z, y, x order): C = 1 + i, E = 0.5 i, N = 0.25, B = 0.125 i.
  lat.Fill([](int32_t x, int32_t y, int32_t z) {
    const int i = (z * 2 + y) * 2 + x;
    std::vector<PdfT> f(N_D3Q19, 0.0);
    f[D3Q19_C] = 1.0 + i;
    f[D3Q19_E] = 0.5 * i;
    f[D3Q19_N] = 0.25;
    // B points towards negative z, so this share comes back as -0.125 i in the z component below.
    // The values are all short binary fractions, which is why exact comparison works.
    f[D3Q19_B] = 0.125 * i;
    return f;
  });
  // Relabelled after Fill, so node 5 still holds nonzero PDFs. The zeros expected for it in the
  // file therefore come from its type and not from its data.
  lat.Type(1, 0, 1) = LatNodeObstacle;  // node 5
  lat.Type(0, 1, 1) = LatNodeInlet;     // node 6
  lat.Type(1, 1, 1) = LatNodeOutlet;    // node 7

  testing::internal::CaptureStdout();
  VtkWrite(&lat.ld, lat.kd, nullptr, 7);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "# created directory vtk.\n# VTK: writing file vtk/file-0007.vtk\n");

  const std::string file = ReadFile("vtk/file-0007.vtk");
  const std::string header =
      "# vtk DataFile Version 1.0\n"
      "Comment: lid driven cavity, iteration    7\n"
      "BINARY\n"
      "DATASET STRUCTURED_POINTS\n"
      "DIMENSIONS 2 2 2\n"
      "ORIGIN 0 0 0 \n"
      "SPACING 1 1 1\n"
      "POINT_DATA 8\n"
      "SCALARS NodesTypes unsigned_char 1\n"
      "LOOKUP_TABLE default\n";
  const std::string densityHeader = "SCALARS Density double\nLOOKUP_TABLE default\n";
  const std::string vectorHeader = "VECTORS VelocityVectors double\n";
  // Eight type bytes, 8 * 8 = 64 bytes of density and 8 * 24 = 192 bytes of vectors. This is an
  // ASSERT because the offsets used below rely on the exact size.
  ASSERT_EQ(file.size(), header.size() + 8 + densityHeader.size() + 64 + vectorHeader.size() + 192);
  EXPECT_EQ(file.substr(0, header.size()), header);
  // The explicit length is needed because the obstacle's byte is zero, where a plain C string
  // would end. The last three bytes belong to nodes 5, 6 and 7.
  EXPECT_EQ(file.substr(header.size(), 8), std::string("\x01\x01\x01\x01\x01\x00\x02\x04", 8));
  size_t pos = header.size() + 8;
  EXPECT_EQ(file.substr(pos, densityHeader.size()), densityHeader);
  pos += densityHeader.size();
  // Node 0: density 1.25, big-endian 3f f4 00 ...
  EXPECT_EQ(BigEndianAt(file, pos), 0x3ff4000000000000ull);
  for (int i = 0; i < 8; ++i) {
    // For node 3 this is 1 + 3 + 1.5 + 0.25 + 0.375 = 6.125.
    const double rho = i == 5 ? 0.0 : 1.0 + i + 0.5 * i + 0.25 + 0.125 * i;
    EXPECT_EQ(DoubleAt(file, pos + 8 * (size_t)i), rho) << "node " << i;
  }
  pos += 64;
  EXPECT_EQ(file.substr(pos, vectorHeader.size()), vectorHeader);
  pos += vectorHeader.size();
  for (int i = 0; i < 8; ++i) {
    const bool obstacle = i == 5;
    // The vectors hold the momentum without a division by the density: node 3 expects 1.5 in x
    // although its density is 6.125.
    EXPECT_EQ(DoubleAt(file, pos + 24 * (size_t)i), obstacle ? 0.0 : 0.5 * i) << "node " << i;
    EXPECT_EQ(DoubleAt(file, pos + 24 * (size_t)i + 8), obstacle ? 0.0 : 0.25) << "node " << i;
    EXPECT_EQ(DoubleAt(file, pos + 24 * (size_t)i + 16), obstacle ? 0.0 : -0.125 * i) << "node " << i;
  }

  // The directory exists now: no second creation message.
  testing::internal::CaptureStdout();
  // The number in the file name is padded to four digits, as in 0007 above, and a longer one is
  // written in full.
  VtkWrite(&lat.ld, lat.kd, nullptr, 12345);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "# VTK: writing file vtk/file-12345.vtk\n");
  EXPECT_TRUE(std::filesystem::exists("vtk/file-12345.vtk"));
}

TEST(VtkWriteDeathTest, DirectoryInTheWay) {
  // In this style the child starts the test binary anew and runs this test up to the statement
  // under test. The set-up above each EXPECT_EXIT is thus repeated in the child, in a scratch
  // directory of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScratchDir scratch;
  Lattice lat(GeoFluid, 2, 2, 2);
  auto write = [&] {
    dup2(2, 1);
    VtkWrite(&lat.ld, lat.kd, nullptr, 0);
  };
  std::ofstream("vtk") << "a file";
  EXPECT_EXIT(write(), testing::ExitedWithCode(1),
              "^ERROR: cannot create subdirectory vtk as already a file with the same name exists.\n$");
  std::filesystem::remove("vtk");
  std::filesystem::create_directory("vtk");
  // A directory under the output file's name makes opening it for writing fail, even for a user
  // whom file permissions would not stop.
  std::filesystem::create_directory("vtk/file-0000.vtk");
  EXPECT_EXIT(write(), testing::ExitedWithCode(1), "ERROR: opening file vtk/file-0000.vtk failed.\n$");
}

// --- KernelVerifiy ---

struct VerifyResult {
  double norm;
  std::string out;
  std::vector<std::string> file;
};

// Call it with a ScratchDir alive, because the profile is written to the working directory and
// read back from there.
VerifyResult RunVerify(Lattice& lat, double omega, double xForce) {
  RunParams params = {omega, 1.0, 1.0, xForce, 10, 100};
  VerifyResult r;
  testing::internal::CaptureStdout();
  KernelVerifiy(&lat.ld, lat.kd, &params, &r.norm);
  fflush(stdout);
  r.out = testing::internal::GetCapturedStdout();
  r.file = SplitLines(ReadFile("flow-profile.dat"));
  return r;
}

TEST(KernelVerifiy, AllZeroLatticeCountsEveryRowInsideTheWalls) {
  ScratchDir scratch;
  {
    Lattice lat(GeoChannel, 4, 16, 16, {1, 1, 0});
    const VerifyResult r = RunVerify(lat, 1.8, 1e-5);
    // The simulated velocity is zero, so each row inside the walls has a relative error of |a - 0|
    // / a = 1 and the norm is the root of their number. For 16 rows the centre is at 8 and the
    // wall radius is 7: z = 1 lies 6.5 from the centre and counts, z = 0 lies 7.5 away and does
    // not.
    EXPECT_DOUBLE_EQ(r.norm, std::sqrt(14.0));  // rows z = 1 .. 14, each relative error 1
    char line[128];
    snprintf(line, sizeof line, "# Kernel validation: L2 error norm of relative error: %e\n", std::sqrt(14.0));
    EXPECT_EQ(r.out, std::string("# Kernel validation: writing profile to flow-profile.dat\n") + line);
    // Four comment lines come first, then one row for each z, the wall rows included.
    ASSERT_EQ(r.file.size(), 4u + 16u);
    EXPECT_EQ(r.file[0], "# Flow profile in Z direction. Taken at the middle of the X length (= 2) of total length 4.");
    EXPECT_EQ(r.file[1],
              "# Plot on terminal: gnuplot -e \"set terminal dumb; plot \\\"flow-profile.dat\\\" u 1:3 t "
              "\\\"analytical\\\", \\\"\\\" u 1:4 t \\\"simulation\\\";\"");
    EXPECT_EQ(r.file[2],
              "# Plot graphically: gnuplot -e \"plot \\\"flow-profile.dat\\\" u 1:3 w linesp t \\\"analytical\\\", "
              "\\\"\\\" u 1:4 w linesp t \\\"simulation\\\"; pause -1;\"");
    EXPECT_EQ(r.file[3], "# z coord., radius, analytic, simulation, diff abs, diff rel, undim_analytic, undim_sim");
    // nu = (1/1.8 - 0.5)/3; a(z = 1) = (49 - 6.5^2) 1e-5 / (2 nu) = 1.8225e-3.
    EXPECT_EQ(r.file[4], "0\t-9.375000e-01\t0.000000e+00\t0.000000e+00\t0.000000e+00\t0.0\t0.000000e+00\t0.000000e+00\t");
    // The radius is -6.5 / 8 = -0.8125, and the undimensional analytic value is (49 - 42.25) / 49
    // = 0.1378, the profile divided by its value at the centre.
    EXPECT_EQ(r.file[5],
              "1\t-8.125000e-01\t1.822500e-03\t0.000000e+00\t1.822500e-03\t1.000000e+00\t1.377551e-01\t0.000000e+00\t");
  }
  {
    // Odd sizes: centre at z = 7, walls at 0.5 and 13.5, so rows 1 .. 13 lie inside.
    Lattice lat(GeoChannel, 4, 15, 15, {1, 1, 0});
    EXPECT_DOUBLE_EQ(RunVerify(lat, 1.8, 1e-5).norm, std::sqrt(13.0));
  }
}

// Sets the x momentum at x = nX/2 so that the sampled row holds the analytic profile minus
// shift at every node inside the walls.
void SetAnalyticProfile(Lattice& lat, double omega, double xForce, double shift = 0.0) {
  const int32_t nY = lat.ld.dims[1], nZ = lat.ld.dims[2], xm = lat.ld.dims[0] / 2;
  // The walls lie half way between the outermost nodes and their neighbours, hence R = half - 1:
  // for 16 rows half is 8 and R is 7. Both come from nY while the profile runs over z, so callers
  // must pass nY equal to nZ.
  const double nu = (1.0 / omega - 0.5) / 3.0, half = nY / 2.0, R = half - 1.0;
  for (int32_t z = 0; z < nZ; ++z) {
    const double r = z + 0.5 - half;
    // Rows outside the walls get a zero profile, and the shift is taken off in every row. With
    // shift left at 0 the sampled row holds the plain parabola.
    const double a = (r * r < R * R ? (R * R - r * r) * xForce / (2.0 * nu) : 0.0) - shift;
    for (int32_t y = 0; y < nY; ++y) {
      if (lat.Type(xm, y, z) == LatNodeObstacle) continue;
      // With E as the sole nonzero PDF the x momentum is f[E] itself. The density equals it too,
      // so a division by the density would turn the profile into ones.
      std::vector<PdfT> f(N_D3Q19, 0.0);
      // Even nY averages the two middle rows: the lower one holds 2 a + shift, the upper one
      // -shift, so that with the shift added their mean is a + shift.
      if (nY % 2 == 0) f[D3Q19_E] = y == nY / 2 - 1 ? 2.0 * a + shift : -shift;
      // An odd nY has a single middle row, y = 7 for 15. The 123.0 in the other rows would spoil
      // the norm if one of them were sampled.
      if (nY % 2 == 1) f[D3Q19_E] = y == (nY - 1) / 2 ? a : 123.0;
      lat.SetNode(xm, y, z, f);
    }
  }
}

TEST(KernelVerifiy, AnalyticProfileGivesZeroError) {
  ScratchDir scratch;
  // An even and an odd size are both needed, since the sampled value is a mean of two rows in one
  // case and a single row in the other.
  for (int n : {16, 15}) {
    SCOPED_TRACE(n);
    Lattice lat(GeoChannel, 5, n, n, {1, 1, 0});
    SetAnalyticProfile(lat, 1.6, 2e-5);
    EXPECT_LT(RunVerify(lat, 1.6, 2e-5).norm, 1e-12);
    // The analytic profile scales with 1 / nu. Omega 1.6 gives nu = 0.0417 and 1.7 gives 0.0294,
    // so the stored profile is about 0.71 of the expected one: an error of 0.29 in each row, far
    // above the bound.
    EXPECT_GT(RunVerify(lat, 1.7, 2e-5).norm, 0.1);  // another viscosity
  }
}

TEST(KernelVerifyShifted, AddsTheShiftToTheSampledMomentumOnly) {
  ScratchDir scratch;
  for (int n : {16, 15}) {
    SCOPED_TRACE(n);
    Lattice lat(GeoChannel, 5, n, n, {1, 1, 0});
    // The stored momentum is lower than the analytic one by 2e-5, the same shift that is handed to
    // KernelVerifyShifted, so the two cancel.
    SetAnalyticProfile(lat, 1.6, 2e-5, 2e-5);
    std::vector<std::vector<PdfT>> before;
    // Kept in ForEach order, which the comparison at the end repeats with a running index.
    lat.ForEach([&](int32_t x, int32_t y, int32_t z) { before.push_back(lat.Node(x, y, z)); });
    RunParams params = {1.6, 1.0, 1.0, 2e-5, 10, 100};
    double norm = -1.0;
    testing::internal::CaptureStdout();
    KernelVerifyShifted(&lat.ld, lat.kd, &params, 2e-5, &norm);
    testing::internal::GetCapturedStdout();
    EXPECT_LT(norm, 1e-12);
    // The missing shift weighs most next to the wall: for 16 rows the profile at z = 1 is 6.75 *
    // 2e-5 / (2 * 0.0417) = 1.62e-3, and 2e-5 / 1.62e-3 = 0.012 exceeds the bound by itself.
    EXPECT_GT(RunVerify(lat, 1.6, 2e-5).norm, 0.01);  // without the shift
    size_t i = 0;
    // Compares bit for bit after both verifications, so neither may leave the shift or anything
    // else in the PDFs.
    lat.ForEach([&](int32_t x, int32_t y, int32_t z) { EXPECT_EQ(lat.Node(x, y, z), before[i++]); });
  }
}

// --- Write errors ---

// Every output file of the utilities on a full device: the write or the close fails.
TEST(OutputFileDeathTest, AFailedWriteEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScratchDir scratch;
  Lattice lat(GeoChannel, 4, 6, 6, {1, 1, 0});
  RunParams params = {1.8, 1.0, 1.0, 1e-5, 10, 100};
  const struct {
    const char* name;
    std::function<void()> write;
  } cases[] = {
      {"ux-progress.dat", [&] { KernelStatisticsAdv(lat.kd, &lat.ld, &params, 10, 1); }},
      {"density-ux.dat", [&] { KernelStatisticsAdv(lat.kd, &lat.ld, &params, 10, 1); }},
      {"vtk/file-0010.vtk", [&] { VtkWrite(&lat.ld, lat.kd, &params, 10); }},
      {"flow-profile.dat", [&] {
         double norm = 0.0;
         KernelVerifiy(&lat.ld, lat.kd, &params, &norm);
       }},
  };
  // Needed before the loop, as the link for the VTK file is placed inside this directory.
  std::filesystem::create_directory("vtk");
  for (const auto& c : cases) {
    // Without the link the utility would write an ordinary file and finish normally, so the case
    // stops here if linking fails.
    ASSERT_EQ(symlink("/dev/full", c.name), 0) << c.name;
    EXPECT_EXIT(
        {
          dup2(2, 1);
          c.write();
        },
        testing::ExitedWithCode(1), std::string("ERROR: writing file ") + c.name + " failed.\n$");
    // Removes the link and not the device behind it. A link left over from the first case could
    // make the second one fail on the wrong file.
    std::filesystem::remove(c.name);
  }
}

// --- Body force and initial conditions ---

TEST(KernelAddBodyForce, AddsTheForceToTheXMomentumOfNonObstacleNodes) {
  Lattice lat(GeoChannel, 4, 5, 6);
  lat.Fill(Pattern);
  RunParams params = {1.0, 1.0, 1.0, 3e-3, 10, 100};
  KernelAddBodyForce(lat.kd, &lat.ld, &params);
  lat.ForEach([&](int32_t x, int32_t y, int32_t z) {
    const std::vector<PdfT> before = Pattern(x, y, z), after = lat.Node(x, y, z);
    if (lat.Type(x, y, z) == LatNodeObstacle) {
      // Obstacle PDFs must stay bit for bit as they were, although the reference family stores
      // them like any others.
      EXPECT_EQ(after, before);
      return;
    }
    // An unchanged density means that whatever is added to the PDFs with positive x is taken from
    // those with negative x. The x momentum still rises by the full force of 3e-3.
    EXPECT_NEAR(Density(after), Density(before), 1e-15);
    EXPECT_NEAR(Moment(after, D3Q19_X), Moment(before, D3Q19_X) + 3e-3, 1e-15);
    EXPECT_NEAR(Moment(after, D3Q19_Y), Moment(before, D3Q19_Y), 1e-15);
    EXPECT_NEAR(Moment(after, D3Q19_Z), Moment(before, D3Q19_Z), 1e-15);
    for (int d = 0; d < N_D3Q19; ++d) {
      // Directions without an x component carry none of the force, so they are compared exactly
      // and not within a tolerance.
      if (D3Q19_X[d] == 0) {
        EXPECT_EQ(after[(size_t)d], before[(size_t)d]);
      }
    }
  });
}

// After a setter on a patterned lattice: the nodes it sets (sets(type)) hold expected(x, d),
// the others keep their pattern.
template <typename Sets, typename Expected>
void ExpectSetNodes(Lattice& lat, Sets sets, Expected expected) {
  lat.ForEach([&](int32_t x, int32_t y, int32_t z) {
    const std::vector<PdfT> f = lat.Node(x, y, z);
    if (!sets(lat.Type(x, y, z))) {
      EXPECT_EQ(f, Pattern(x, y, z));
      return;
    }
    for (int d = 0; d < N_D3Q19; ++d) EXPECT_DOUBLE_EQ(f[(size_t)d], expected(x, d));
  });
}

TEST(KernelSetInitialDensity, LinearDensityAlongXScaledByTheFirstMember) {
  Lattice lat(GeoBox, 5, 4, 4);
  lat.Fill(Pattern);
  // An outlet in the interior shows that nodes other than obstacles are set, and not fluid nodes
  // alone.
  lat.Type(2, 2, 2) = LatNodeOutlet;
  // The density runs from 1.0 at x = 0 to 2.0 at x = 4, a step of 0.25. At x = 2 it is 1.5, which
  // the leading 0.5 turns into 0.75 times the weight.
  RunParams params = {0.5, 1.0, 2.0, 0.0, 10, 100};
  KernelSetInitialDensity(&lat.ld, lat.kd, &params);
  ExpectSetNodes(
      lat, [](int32_t type) { return type != LatNodeObstacle; },
      [](int32_t x, int d) { return 0.5 * D3Q19Weight(d) * (1.0 + 0.25 * x); });
}

// With nX = 1 the slope would be divided by nX - 1 = 0. The expected value is the inlet density
// 1.25, with no share of the outlet's 2.0.
TEST(KernelSetInitialDensity, OneNodeLongLatticeGetsRhoIn) {
  Lattice lat(GeoFluid, 1, 3, 3);
  RunParams params = {1.0, 1.25, 2.0, 0.0, 10, 100};
  KernelSetInitialDensity(&lat.ld, lat.kd, &params);
  const std::vector<PdfT> f = lat.Node(0, 1, 1);
  for (int d = 0; d < N_D3Q19; ++d) EXPECT_DOUBLE_EQ(f[(size_t)d], D3Q19Weight(d) * 1.25);
}

TEST(KernelSetInitialVelocity, RestStateOnFluidNodesOnly) {
  Lattice lat(GeoChannel, 4, 4, 4);
  lat.Fill(Pattern);
  // Unlike the density setter, this one must skip an inlet node, which therefore keeps its
  // pattern.
  lat.Type(1, 1, 1) = LatNodeInlet;
  RunParams params = {2.0, 1.0, 1.0, 0.0, 10, 100};
  KernelSetInitialVelocity(&lat.ld, lat.kd, &params);
  ExpectSetNodes(
      lat, [](int32_t type) { return type == LatNodeFluid; }, [](int32_t, int d) { return 2.0 * D3Q19Weight(d); });
}

// --- Density boundary conditions ---

TEST(KernelComputeBoundaryConditions, InletAndOutletGetTheirDensity) {
  Lattice lat(GeoFluid, 4, 4, 5);
  lat.Fill(Pattern);
  for (int32_t z = 0; z < 5; ++z)
    for (int32_t y = 0; y < 4; ++y) {
      // Whole x faces are relabelled, edges included, so that the test can tell the treated inner
      // nodes from the rims. With 4 by 5 nodes a face has 2 * 3 = 6 inner ones.
      lat.Type(0, y, z) = LatNodeInlet;
      lat.Type(3, y, z) = LatNodeOutlet;
    }
  RunParams params = {1.0, 1.05, 0.95, 0.0, 10, 100};
  KernelComputeBoundaryConditions(lat.kd, &lat.ld, &params);

  for (int32_t z = 0; z < 5; ++z)
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 4; ++x) {
        SCOPED_TRACE(testing::Message() << x << " " << y << " " << z);
        const std::vector<PdfT> f0 = Pattern(x, y, z), f = lat.Node(x, y, z);
        const bool face = x == 0 || x == 3;
        // Nodes on the rim of a face keep their PDFs even though they are marked as inlet or
        // outlet.
        const bool edge = y == 0 || y == 3 || z == 0 || z == 4;
        if (!face || edge) {
          EXPECT_EQ(f, f0);
          continue;
        }
        // The PDFs pointing into the face are set; the other 14 stay.
        const int32_t into = x == 0 ? 1 : -1;
        double known = 0.0, leaving = 0.0;
        for (int d = 0; d < N_D3Q19; ++d) {
          if (D3Q19_X[d] == into) continue;
          EXPECT_EQ(f[(size_t)d], f0[(size_t)d]) << D3Q19_NAMES[d];
          (D3Q19_X[d] == 0 ? known : leaving) += f0[(size_t)d];
        }
        const double rho = x == 0 ? params.rhoIn : params.rhoOut;
        EXPECT_NEAR(Density(f), rho, 1e-14);
        // The density is known + leaving + set, and the momentum along into is set - leaving.
        // Eliminating the set part leaves rho - known - 2 * leaving, which needs nothing but the
        // old PDFs.
        EXPECT_NEAR(Moment(f, D3Q19_X), into * (rho - known - 2.0 * leaving), 1e-14);
        const double n = f0[D3Q19_N], s = f0[D3Q19_S], t = f0[D3Q19_T], b = f0[D3Q19_B];
        // The full y momentum would contain n - s. The PDFs with both an x and a y component must
        // add up to -(n - s) / 2 to leave this half; the z momentum below follows the same scheme
        // with t - b.
        EXPECT_NEAR(Moment(f, D3Q19_Y), (n - s) / 2 + f0[D3Q19_TN] + f0[D3Q19_BN] - f0[D3Q19_TS] - f0[D3Q19_BS], 1e-14);
        EXPECT_NEAR(Moment(f, D3Q19_Z), (t - b) / 2 + f0[D3Q19_TN] + f0[D3Q19_TS] - f0[D3Q19_BN] - f0[D3Q19_BS], 1e-14);
      }
}

TEST(KernelComputeBoundaryConditions, NoInletOutletOrTooThinLatticeIsLeftAlone) {
  // Two reasons for doing nothing: with nZ = 2 there are inlet nodes but no inner z row between
  // the rims, and with nZ = 6 no node is marked as inlet or outlet.
  for (int nZ : {2, 6}) {
    Lattice lat(GeoChannel, 4, 4, nZ);
    lat.Fill(Pattern);
    if (nZ == 2) {
      for (int32_t y = 0; y < 4; ++y) lat.Type(0, y, 1) = LatNodeInlet;
    }
    RunParams params = {1.0, 1.1, 0.9, 0.0, 10, 100};
    KernelComputeBoundaryConditions(lat.kd, &lat.ld, &params);
    for (int32_t z = 0; z < nZ; ++z)
      for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(lat.Node(x, y, z), Pattern(x, y, z));
  }
}

// --- LatDumpAscii ---

std::string Dump(LatticeInfo* ld, int32_t zFirst, int32_t zLast) {
  testing::internal::CaptureStdout();
  LatDumpAscii(ld, zFirst, zLast);
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(LatDumpAscii, PlanesTopDownWithClampedRange) {
  Lattice lat(GeoFluid, 3, 2, 2);
  lat.Type(0, 0, 0) = LatNodeObstacle;
  lat.Type(2, 0, 0) = LatNodeInlet;
  // The value 3 prints as a lower-case x, distinct from the capital X of an obstacle; values
  // without a character of their own print as a question mark.
  lat.Type(0, 1, 0) = 3;
  lat.Type(1, 1, 0) = LatNodeOutlet;
  lat.Type(2, 1, 0) = 7;   // unknown
  lat.Type(1, 0, 1) = -1;  // unknown
  const std::string plane1 = "plane  1\n  1  ...\n  0  .?.\n";
  const std::string plane0 = "plane  0\n  1  xO?\n  0  X.I\n";
  // Planes and rows are both printed from the highest index down, so the row y = 1 of plane 0
  // comes out above y = 0.
  EXPECT_EQ(Dump(&lat.ld, -1, -1), plane1 + plane0);
  EXPECT_EQ(Dump(&lat.ld, 0, 0), plane0);
  EXPECT_EQ(Dump(&lat.ld, 1, -1), plane1);
  EXPECT_EQ(Dump(&lat.ld, 1, 0), "");
  EXPECT_EQ(Dump(&lat.ld, -7, 100), plane1 + plane0);
  EXPECT_EQ(Dump(&lat.ld, 5, 9), "");
  // As an upper bound -1 stands for the last plane, but -2 is an ordinary number below the lattice
  // and leaves the range empty.
  EXPECT_EQ(Dump(&lat.ld, -3, -2), "");
}

TEST(LatDumpAscii, DefaultChannel) {
  Lattice lat(GeoChannel, 20, 20, 20);
  const std::vector<std::string> lines = SplitLines(Dump(&lat.ld, -1, -1));
  // Each of the 20 planes has a heading and 20 rows. Row y of plane z is therefore line (19 - z) *
  // 21 + 1 + (19 - y).
  ASSERT_EQ(lines.size(), 20u * 21u);
  EXPECT_EQ(lines[0], "plane  19");
  EXPECT_EQ(lines[20 * 21], std::string());
  EXPECT_EQ(lines[1], " 19  " + std::string(20, 'X'));
  EXPECT_EQ(lines[19 * 21], "plane  0");
  EXPECT_EQ(lines[19 * 21 + 20], "  0  " + std::string(20, 'X'));
  // Plane 18: walls at y = 0 and 19; the channel is periodic in x.
  EXPECT_EQ(lines[21 + 1], " 19  " + std::string(20, 'X'));
  EXPECT_EQ(lines[21 + 10], " 10  " + std::string(20, '.'));
  EXPECT_EQ(lines[21 + 20], "  0  " + std::string(20, 'X'));
}

}  // namespace
