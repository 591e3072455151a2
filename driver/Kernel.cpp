// Lattice utilities that work through the accessors of a kernel state.
#include <cstdio>
#include <cstdlib>

#include "driver/D3Q19.h"
#include "driver/Kernel.h"

static double NodeDensity(const PdfT* f) {
  double rho = 0.0;
  for (int d = 0; d < N_D3Q19; ++d) rho += f[d];
  return rho;
}

static double NodeUx(const PdfT* f) {
  return (f[D3Q19_E] + f[D3Q19_NE] + f[D3Q19_SE] + f[D3Q19_TE] + f[D3Q19_BE]) -
         (f[D3Q19_W] + f[D3Q19_NW] + f[D3Q19_SW] + f[D3Q19_TW] + f[D3Q19_BW]);
}

static bool IsObstacle(const LatticeInfo* ld, int32_t x, int32_t y, int32_t z) {
  return ld->nodeTypes[LatIndex(ld, x, y, z)] == LatNodeObstacle;
}

static double DensitySum(KernelData* kd, LatticeInfo* ld) {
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

static FILE* OpenStatisticsFile(const char* name, const char* mode) {
  FILE* fh = fopen(name, mode);
  if (fh == nullptr) {
    printf("ERROR: opening file %s failed.\n", name);
    exit(1);
  }
  return fh;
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
  FILE* fh = OpenStatisticsFile(progressName, iteration <= 0 ? "w" : "a");
  if (iteration == 0) {
    fprintf(fh, "# Average velocity in x direction of cross section in the middle (x = %d) of the geometry (NX = %d).\n", xm,
            nX);
    fprintf(fh, "# Plot on terminal: gnuplot -e \"set terminal dumb; plot \\\"%s\\\";\"\n", progressName);
    fprintf(fh, "# iteration, avg ux\n");
  }
  fprintf(fh, "%d %e\n", iteration, uxSum / (double)count);
  fclose(fh);

  const char* densityName = "density-ux.dat";
  fh = OpenStatisticsFile(densityName, "w");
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
  fclose(fh);
}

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
