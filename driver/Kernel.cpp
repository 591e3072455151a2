// Lattice utilities that work through the accessors of a kernel state.
#include <cstdio>
#include <cstdlib>

#include <array>
#include <cmath>

#include "driver/D3Q19.h"
#include "driver/Kernel.h"
#include "driver/Moments.h"

// The momentum is not divided by the density here, though the statistics label it as velocity.
static double NodeUx(const PdfT* f) { return NodeMomentum(f, D3Q19_X); }

static bool IsObstacle(const LatticeInfo* ld, int32_t x, int32_t y, int32_t z) {
  // Inlet and outlet nodes are not obstacles, so they enter the sums, in line with nFluid.
  return ld->nodeTypes[LatIndex(ld, x, y, z)] == LatNodeObstacle;
}

static double DensitySum(KernelData* kd, LatticeInfo* ld) {
  // One thread sums node by node, so the order of additions is the same for any thread count and a
  // single buffer is enough.
  PdfT f[N_D3Q19];
  double sum = 0.0;
  for (int32_t z = 0; z < ld->dims[2]; ++z)
    for (int32_t y = 0; y < ld->dims[1]; ++y)
      for (int32_t x = 0; x < ld->dims[0]; ++x) {
        if (IsObstacle(ld, x, y, z)) continue;
        kd->getNode(kd, x, y, z, f);
        sum += NodeDensity(f);
      }
  return sum;
}

static void WriteStatisticsFiles(KernelData* kd, LatticeInfo* ld, int32_t iteration) {
  const int32_t nX = ld->dims[0], nY = ld->dims[1], nZ = ld->dims[2];
  PdfT f[N_D3Q19];

  const int32_t xm = nX / 2;
  double uxSum = 0.0;
  int64_t count = 0;
  for (int32_t y = 0; y < nY; ++y)
    for (int32_t z = 0; z < nZ; ++z) {
      if (IsObstacle(ld, xm, y, z)) continue;
      kd->getNode(kd, xm, y, z, f);
      uxSum += NodeUx(f);
      ++count;
    }

  const char* progressName = "ux-progress.dat";
  // Iteration 0 empties the file of an earlier run and writes the heading; later calls append a
  // row. The density file below is overwritten instead and holds just the latest snapshot.
  FILE* fh = FileOpenOrExit(progressName, iteration <= 0 ? "w" : "a");
  if (iteration == 0) {
    fprintf(fh, "# Average velocity in x direction of cross section in the middle (x = %d) of the geometry (NX = %d).\n", xm,
            nX);
    fprintf(fh, "# Plot on terminal: gnuplot -e \"set terminal dumb; plot \\\"%s\\\";\"\n", progressName);
    fprintf(fh, "# iteration, avg ux\n");
  }
  fprintf(fh, "%d %e\n", iteration, uxSum / (double)count);
  FileCloseOrExit(fh, progressName);

  const char* densityName = "density-ux.dat";
  fh = FileOpenOrExit(densityName, "w");
  fprintf(fh, "# Average density and average x velocity over each cross section in x direction. Snapshot taken at iteration %d.\n",
          iteration);
  fprintf(fh, "# Plot on terminal: gnuplot -e \"set terminal dumb; plot \\\"%s\\\" u 1:2; plot \\\"%s\\\" u 1:3;\"\n",
          densityName, densityName);
  fprintf(fh, "# x, avg density, avg ux\n");
  for (int32_t x = 0; x < nX; ++x) {
    double rhoSum = 0.0, uxPlane = 0.0;
    int64_t n = 0;
    for (int32_t y = 0; y < nY; ++y)
      for (int32_t z = 0; z < nZ; ++z) {
        if (IsObstacle(ld, x, y, z)) continue;
        kd->getNode(kd, x, y, z, f);
        rhoSum += NodeDensity(f);
        uxPlane += NodeUx(f);
        ++n;
      }
    fprintf(fh, "%d  %e  %e\n", x, rhoSum / (double)n, uxPlane / (double)n);
  }
  FileCloseOrExit(fh, densityName);
}

// The console line follows statisticsPeriod, the files follow multiples of 10, and force brings
// both. With a period of 25 and no force, iteration 25 only prints, 30 only writes the files, and
// 50 does both. The remainder is taken before force is looked at, so statisticsPeriod must not be
// zero.
void KernelStatisticsAdv(KernelData* kd, LatticeInfo* ld, RunParams* params, int32_t iteration, int32_t force) {
  if (iteration % params->statisticsPeriod == 0 || force) {
    const double sum = DensitySum(kd, ld);
    printf("# iter: %4d   avg density: %e\n", iteration, sum / (double)ld->nFluid);
    if (iteration % 10 != 0 && !force) return;
  } else if (iteration % 10 != 0) {
    return;
  }
  WriteStatisticsFiles(kd, ld, iteration);
}

void KernelStatistics(KernelData* kd, LatticeInfo* ld, RunParams* params, int32_t iteration) {
  KernelStatisticsAdv(kd, ld, params, iteration, 0);
}

double KernelDensity(KernelData* kd, LatticeInfo* ld) { return DensitySum(kd, ld) / (double)ld->nFluid; }

// Runs fn(x, y, z, nodeType) for every node in one parallel loop over the node index.
template <typename Fn>
static void ForEachNodeParallel(const LatticeInfo* ld, Fn fn) {
  const int64_t nX = ld->dims[0], nY = ld->dims[1], nZ = ld->dims[2];
  const int64_t n = nX * nY * nZ;
#pragma omp parallel for schedule(static)
  for (int64_t i = 0; i < n; ++i) {
    // Undoes LatIndex: with nX = 4 and nY = 3, i = 17 gives x = 1, y = 4 % 3 = 1 and z = 17 / 12 =
    // 1, and back (1 * 3 + 1) * 4 + 1 = 17. Calls for different nodes run at the same time, so fn
    // may write only what belongs to its own node.
    fn((int32_t)(i % nX), (int32_t)((i / nX) % nY), (int32_t)(i / (nX * nY)), ld->nodeTypes[i]);
  }
}

void KernelAddBodyForce(KernelData* kd, LatticeInfo* ld, RunParams* params) {
  const double xForce = params->xForce;
  ForEachNodeParallel(ld, [&](int32_t x, int32_t y, int32_t z, int32_t type) {
    if (type == LatNodeObstacle) return;
    PdfT f[N_D3Q19];
    kd->getNode(kd, x, y, z, f);
    // With the usual D3Q19 weights, 1/18 on the axes and 1/36 on the diagonals, E gains xForce / 6
    // and NE xForce / 12, while W and SW lose as much. The density stays unchanged and the x
    // momentum grows by (2/6 + 8/12) * xForce = xForce.
    for (int d = 0; d < N_D3Q19; ++d) f[d] += 3.0 * D3Q19Weight(d) * D3Q19_X[d] * xForce;
    kd->setNode(kd, x, y, z, f);
  });
}

// The PDFs of a node at rest: scale * w_d * rho.
static void SetRestNode(KernelData* kd, int32_t x, int32_t y, int32_t z, double scale, double rho) {
  PdfT f[N_D3Q19];
  for (int d = 0; d < N_D3Q19; ++d) f[d] = scale * D3Q19Weight(d) * rho;
  kd->setNode(kd, x, y, z, f);
}

// Both setters scale by the first member of the record they get.
void KernelSetInitialVelocity(LatticeInfo* ld, KernelData* kd, RunParams* params) {
  const double scale = params->omega;
  ForEachNodeParallel(ld, [&](int32_t x, int32_t y, int32_t z, int32_t type) {
    // Inlet and outlet nodes are passed over here and keep their PDFs; KernelSetInitialDensity
    // sets them too.
    if (type == LatNodeFluid) SetRestNode(kd, x, y, z, scale, 1.0);
  });
}

void KernelSetInitialDensity(LatticeInfo* ld, KernelData* kd, RunParams* params) {
  // The last node gets rhoOut exactly in the middle of no cell: the steps number nX - 1. With nX =
  // 5, rhoIn = 1.2 and rhoOut = 1.0, x = 2 gets 1.2 - 2 * 0.2 / 4 = 1.1.
  const double scale = params->omega, rhoIn = params->rhoIn, rhoOut = params->rhoOut;
  const int32_t nX = ld->dims[0];
  ForEachNodeParallel(ld, [&](int32_t x, int32_t y, int32_t z, int32_t type) {
    if (type == LatNodeObstacle) return;
    // A lattice one node long has no gradient: it gets rhoIn.
    const double rho = nX > 1 ? rhoIn + x * (rhoOut - rhoIn) / (nX - 1) : rhoIn;
    SetRestNode(kd, x, y, z, scale, rho);
  });
}

// Entry d: the direction with the x component of d negated.
static constexpr std::array<int32_t, N_D3Q19> kMirrorX = [] {
  // Searching by components keeps the table independent of how the directions are numbered. W
  // pairs with E, and a direction without an x component maps to itself.
  std::array<int32_t, N_D3Q19> mirror{};
  for (int32_t d = 0; d < N_D3Q19; ++d)
    for (int32_t e = 0; e < N_D3Q19; ++e)
      if (D3Q19_X[e] == -D3Q19_X[d] && D3Q19_Y[e] == D3Q19_Y[d] && D3Q19_Z[e] == D3Q19_Z[d]) mirror[d] = e;
  return mirror;
}();

// Density condition at a face node: the five PDFs that point away from the face into the
// lattice are set so that the node has density rho. Written for the inlet (face x = 0); the
// outlet is its mirror image in x, which gives the same values as its own formulas.
static void DensityBoundary(KernelData* kd, int32_t x, int32_t y, int32_t z, double rho, bool mirror) {
  // All reads and writes pass through dir, so the formulas below use the inlet's names; at the
  // outlet, E means W.
  auto dir = [&](int32_t d) { return mirror ? kMirrorX[d] : d; };
  auto get = [&](int32_t d) {
    PdfT v;
    kd->bcGetPdf(kd, x, y, z, dir(d), &v);
    return v;
  };
  auto set = [&](int32_t d, PdfT v) { kd->bcSetPdf(kd, x, y, z, dir(d), v); };

  // Known are the nine PDFs without an x component and the five pointing at the face. Each missing
  // one takes the value of its opposite plus a share of rho * u; the shares add up to 1/3 + 4/6 =
  // 1, and the quarter terms cancel in pairs. Example: rest PDFs of density 1 with rho = 1.02 give
  // rho * u = 0.02, so E gains about 0.0067, each diagonal about 0.0033, and the node sums to
  // 1.02.
  const PdfT fC = get(D3Q19_C), fT = get(D3Q19_T), fB = get(D3Q19_B), fS = get(D3Q19_S), fN = get(D3Q19_N);
  const PdfT fTS = get(D3Q19_TS), fBS = get(D3Q19_BS), fTN = get(D3Q19_TN), fBN = get(D3Q19_BN);
  const PdfT fSW = get(D3Q19_SW), fTW = get(D3Q19_TW), fW = get(D3Q19_W), fBW = get(D3Q19_BW), fNW = get(D3Q19_NW);
  // Velocity into the lattice (for the outlet: the negated x velocity).
  const double u = 1.0 - (fC + fN + fS + fT + fB + fTN + fTS + fBN + fBS + 2.0 * (fW + fNW + fSW + fTW + fBW)) / rho;
  set(D3Q19_E, fW + rho * u / 3.0);
  set(D3Q19_NE, fSW + rho * u / 6.0 - (fN - fS) / 4.0);
  set(D3Q19_SE, fNW + rho * u / 6.0 + (fN - fS) / 4.0);
  set(D3Q19_TE, fBW + rho * u / 6.0 - (fT - fB) / 4.0);
  set(D3Q19_BE, fTW + rho * u / 6.0 + (fT - fB) / 4.0);
}

void KernelComputeBoundaryConditions(KernelData* kd, LatticeInfo* ld, RunParams* params) {
  const int32_t nX = ld->dims[0], nY = ld->dims[1], nZ = ld->dims[2];
  if (nZ < 3) return;
  // The outermost rows in y and z are left out, even where they are marked as inlet or outlet.
  for (int32_t z = 1; z < nZ - 1; ++z)
    for (int32_t y = 1; y < nY - 1; ++y) {
      if (ld->nodeTypes[LatIndex(ld, 0, y, z)] == LatNodeInlet) DensityBoundary(kd, 0, y, z, params->rhoIn, false);
      if (ld->nodeTypes[LatIndex(ld, nX - 1, y, z)] == LatNodeOutlet)
        DensityBoundary(kd, nX - 1, y, z, params->rhoOut, true);
    }
}

void KernelVerifiy(LatticeInfo* ld, KernelData* kd, RunParams* params, double* errorNorm) {
  KernelVerifyShifted(ld, kd, params, 0.0, errorNorm);
}

void KernelVerifyShifted(LatticeInfo* ld, KernelData* kd, RunParams* params, double jxShift, double* errorNorm) {
  const int32_t nX = ld->dims[0], nY = ld->dims[1], nZ = ld->dims[2];
  const int32_t xm = nX / 2;
  const double nu = KernelViscosity(params->omega);

  double* outputArray = (double*)malloc(sizeof(double) * (size_t)nY * (size_t)nZ);
  Verify(outputArray != NULL);
  PdfT f[N_D3Q19];
  for (int32_t z = 0; z < nZ; ++z)
    for (int32_t y = 0; y < nY; ++y) {
      // Obstacle nodes enter the profile as plain zero, without jxShift.
      double jx = 0.0;
      if (!IsObstacle(ld, xm, y, z)) {
        kd->getNode(kd, xm, y, z, f);
        jx = NodeUx(f) + jxShift;
      }
      outputArray[(int64_t)z * nY + y] = jx;
    }
  auto sampled = [&](int32_t z) {
    const double* row = outputArray + (int64_t)z * nY;
    // An even nY has no middle node, so the two beside the centre are averaged: y = 4 and 5 for nY
    // = 10, but y = 5 alone for nY = 11.
    return nY % 2 == 1 ? row[(nY - 1) / 2] : (row[nY / 2 - 1] + row[nY / 2]) / 2.0;
  };

  const char* name = "flow-profile.dat";
  printf("# Kernel validation: writing profile to %s\n", name);
  FILE* fh = FileOpenOrExit(name, "w");
  fprintf(fh, "# Flow profile in Z direction. Taken at the middle of the X length (= %d) of total length %d.\n", xm, nX);
  fprintf(fh,
          "# Plot on terminal: gnuplot -e \"set terminal dumb; plot \\\"%s\\\" u 1:3 t \\\"analytical\\\", \\\"\\\" u 1:4 t "
          "\\\"simulation\\\";\"\n",
          name);
  fprintf(fh,
          "# Plot graphically: gnuplot -e \"plot \\\"%s\\\" u 1:3 w linesp t \\\"analytical\\\", \\\"\\\" u 1:4 w linesp t "
          "\\\"simulation\\\"; pause -1;\"\n",
          name);
  fprintf(fh, "# z coord., radius, analytic, simulation, diff abs, diff rel, undim_analytic, undim_sim\n");

  // The walls lie halfway between the first and last node rows along z and their neighbours;
  // the centre and radius come from the y extent, in double so that odd sizes are centred.
  const double half = nY / 2.0;
  const double R = half - 1.0;
  const double xForce = params->xForce;
  const double umax = R * R * xForce / (2.0 * nu);
  double sum = 0.0;
  for (int32_t z = 0; z < nZ; ++z) {
    // For nY = 10, half is 5 and R is 4. Node z = 0 has r = -4.5, beyond the wall, so a = 0; z = 1
    // has r = -3.5, so a / umax = (16 - 12.25) / 16, about 0.23.
    const double r = z + 0.5 - half;
    const double a = r * r < R * R ? (R * R - r * r) * xForce / (2.0 * nu) : 0.0;
    const double s = sampled(z);
    const double diff = fabs(a - s);
    fprintf(fh, "%d\t", z);
    fprintf(fh, "%e\t%e\t%e\t%e\t", r / half, a, s, diff);
    // Rows at or beyond the wall have no analytic value to divide by and stay out of the norm. The
    // sum is not divided by the number of rows, so the norm tends to grow with nZ.
    if (a != 0.0) {
      const double rel = diff / a;
      fprintf(fh, "%e\t", rel);
      sum += rel * rel;
    } else {
      fprintf(fh, "0.0\t");
    }
    fprintf(fh, "%e\t%e\t\n", a / umax, s / umax);
  }

  *errorNorm = sqrt(sum);
  printf("# Kernel validation: L2 error norm of relative error: %e\n", *errorNorm);
  FileCloseOrExit(fh, name);
  free(outputArray);
}
