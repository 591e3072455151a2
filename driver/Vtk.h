// Legacy VTK output of a lattice: node types, density and momentum.
#pragma once

#include "driver/Kernel.h"

// Writes "vtk/file-%04d.vtk" (binary, big-endian), creating the directory "vtk" if needed.
void VtkWrite(LatticeInfo* ld, KernelData* kd, RunParams* params, int32_t iteration);
