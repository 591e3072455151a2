// The contract between the driver and the kernel families: lattice, run parameters,
// the common head of every kernel state, the registry, and the lattice utilities.
#pragma once

#include "driver/Base.h"

enum LatNodeType : int32_t {
  LatNodeObstacle = 0,
  LatNodeFluid = 1,
  LatNodeInlet = 2,
  LatNodeOutlet = 4,
};

enum GeoType : int32_t { GeoBox = 0, GeoChannel = 1, GeoPipe = 2, GeoBlocks = 3, GeoFluid = 4 };

struct LatticeInfo {
  int32_t dims[3];
  int32_t* nodeTypes;  // nX*nY*nZ, index (z*nY + y)*nX + x
  int32_t nNodes;
  int32_t nFluid;  // fluid, inlet and outlet nodes
  int32_t nObstacles;
  int32_t nInlet;
  int32_t nOutlet;
  int32_t periodicX;
  int32_t periodicY;
  int32_t periodicZ;
  const char* geometryName;
};

struct RunParams {
  double omega;
  double rhoIn;
  double rhoOut;
  double xForce;
  int32_t iterations;
  int32_t statisticsPeriod;
};

struct CliParams {
  int32_t argc;
  char** argv;
  int32_t kernelArgc;
  char** kernelArgv;
};

// A lattice holds at most this many PDFs, so that every slot has a 32-bit index: the driver
// refuses larger inner lattices, each family's set-up larger allocated ones.
inline constexpr int64_t kMaxLatticePdfs = (int64_t)1 << 31;

struct KernelData;

using BcGetPdfFn = void (*)(KernelData* kd, int32_t x, int32_t y, int32_t z, int32_t d, PdfT* out);
using BcSetPdfFn = void (*)(KernelData* kd, int32_t x, int32_t y, int32_t z, int32_t d, PdfT value);
using GetNodeFn = void (*)(KernelData* kd, int32_t x, int32_t y, int32_t z, PdfT* pdfs);
using SetNodeFn = void (*)(KernelData* kd, int32_t x, int32_t y, int32_t z, const PdfT* pdfs);
using KernelFn = void (*)(LatticeInfo* ld, KernelData* kd, RunParams* params);

// Common head of every family's kernel state.
struct KernelData {
  PdfT* pdfs[2];
  PdfT* currentPdfs;
  int32_t dims[3];
  int32_t globalDims[3];
  int32_t offsets[3];
  int32_t* bounceBackPdfsSrc;
  int32_t* bounceBackPdfsDst;
  int32_t nBounceBackPdfs;
  double loopBalance;
  double duration;
  BcGetPdfFn bcGetPdf;
  BcSetPdfFn bcSetPdf;
  GetNodeFn getNode;
  SetNodeFn setNode;
  KernelFn kernel;
};

// Family layouts.
struct KernelDataBlk {
  KernelData kd;
  int32_t blkX;
  int32_t blkY;
  int32_t blkZ;
};

struct KernelDataAa {
  KernelDataBlk kdBlk;
  int32_t iteration;
  // Scalar AA kernels only (else null): one byte per inner node, nonzero for an obstacle, at
  // ((x * nY) + y) * nZ + z, so that the even step reads it along its z runs.
  uint8_t* obstacleRows;
};

struct KernelDataList {
  KernelData kd;
  int32_t* adjList;
  int32_t* grid;
  int32_t* coords;
  int32_t nFluid;
  int32_t nCells;
};

struct KernelDataListAa {
  KernelDataList kdl;
  int32_t iteration;
};

struct KernelDataListAaRia {
  KernelDataListAa kdla;
  int32_t* consecNodes;
  int32_t nConsecNodes;
  int32_t* consecThreadIndices;
  int32_t nConsecThreadIndices;
  int32_t* threadIndices;
  int32_t nThreadIndices;
};

// The gather families; the hybrid family keeps its segment list in the same four members.
struct KernelDataListAaPvGather {
  KernelDataListAa kdla;
  union {
    int32_t* consecNodes;
    int32_t* loopStartIndices;
  };
  union {
    int32_t nConsecNodes;
    int32_t nLoopStartIndices;
  };
  union {
    int32_t* consecThreadIndices;
    int32_t* loopThreadIndices;
  };
  union {
    int32_t nConsecThreadIndices;
    int32_t nLoopThreadIndices;
  };
};

struct KernelDataListSplitNt {
  KernelDataList kdl;
  int32_t nTmpArray;
};

using KernelInitFn = void (*)(LatticeInfo* ld, KernelData** kd, CliParams* cli);
using KernelDeinitFn = void (*)(LatticeInfo* ld, KernelData** kd);

struct KernelEntry {
  char name[128];
  KernelInitFn init;
  KernelDeinitFn deinit;
};

extern const KernelEntry g_kernels[];
extern const int g_nKernels;

// Post-run statistics through getNode.
void KernelStatisticsAdv(KernelData* kd, LatticeInfo* ld, RunParams* params, int32_t iteration, int32_t force);
void KernelStatistics(KernelData* kd, LatticeInfo* ld, RunParams* params, int32_t iteration);
double KernelDensity(KernelData* kd, LatticeInfo* ld);

// Utilities through the accessors, for the switched-on builds and for tests.
// Density boundary conditions at inlet (x = 0) and outlet (x = nX-1) nodes.
void KernelComputeBoundaryConditions(KernelData* kd, LatticeInfo* ld, RunParams* params);
// Kinematic viscosity of the relaxation rate omega: (1/omega - 1/2) / 3.
inline double KernelViscosity(double omega) { return (1.0 / omega - 0.5) / 3.0; }
// Compares the x momentum across z in the middle of a channel driven by xForce with the
// analytic profile; writes "flow-profile.dat" and stores the L2 norm of the relative error.
void KernelVerifiy(LatticeInfo* ld, KernelData* kd, RunParams* params, double* errorNorm);
// KernelVerifiy with jxShift added to the x momentum of every non-obstacle node sampled.
void KernelVerifyShifted(LatticeInfo* ld, KernelData* kd, RunParams* params, double jxShift, double* errorNorm);
// Adds the momentum of a body force xForce along x to every non-obstacle node.
void KernelAddBodyForce(KernelData* kd, LatticeInfo* ld, RunParams* params);
// Rest state scaled by params->omega (the first member) at every fluid node.
void KernelSetInitialVelocity(LatticeInfo* ld, KernelData* kd, RunParams* params);
// Rest state with a density running linearly from rhoIn to rhoOut along x, scaled by
// params->omega, at every non-obstacle node.
void KernelSetInitialDensity(LatticeInfo* ld, KernelData* kd, RunParams* params);

// Installs a family's accessors, kernel and loop balance and sets currentPdfs = pdfs[0].
inline void KernelInstall(KernelData* kd, BcGetPdfFn get, BcSetPdfFn set, GetNodeFn getNode, SetNodeFn setNode,
                          KernelFn kernel, double loopBalance) {
  kd->bcGetPdf = get;
  kd->bcSetPdf = set;
  kd->getNode = getNode;
  kd->setNode = setNode;
  kd->kernel = kernel;
  kd->loopBalance = loopBalance;
  kd->currentPdfs = kd->pdfs[0];
}

// Index of node (x, y, z) in the node-type grid.
inline int64_t LatIndex(const LatticeInfo* ld, int32_t x, int32_t y, int32_t z) {
  return ((int64_t)z * ld->dims[1] + y) * ld->dims[0] + x;
}
