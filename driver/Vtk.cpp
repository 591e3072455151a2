/*
 * Writes one lattice state as a legacy VTK file: a text header, then node types, densities and
 * momenta as binary sections. The sections carry no coordinates, so each must hold a value for
 * every node in the same order, x running fastest. Obstacle nodes therefore get zeros instead of
 * being left out.
 */
#include "driver/Vtk.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/Moments.h"

static void EnsureDirectory(const char* dir) {
  struct stat st;
  // Any stat failure leads to mkdir, whose error is the one reported. Only the last path level is
  // created, with access for the owner alone.
  if (stat(dir, &st) != 0) {
    if (mkdir(dir, 0700) != 0) {
      const int err = errno;
      printf("ERROR: cannot create directory %s - %d: %s\n", dir, err, strerror(err));
      Exit(1);
    }
    printf("# created directory %s.\n", dir);
  } else if (!S_ISDIR(st.st_mode)) {
    printf("ERROR: cannot create subdirectory %s as already a file with the same name exists.\n", dir);
    Exit(1);
  }
}

static void WriteBigEndian(FILE* fh, double value) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  unsigned char bytes[8];
  // Shifting from the top byte down gives big-endian output on any host: 1.0 is written as 3F F0
  // followed by six zero bytes.
  for (int i = 0; i < 8; ++i) bytes[i] = (unsigned char)(bits >> (56 - 8 * i));
  fwrite(bytes, 1, sizeof bytes, fh);
}

void VtkWrite(LatticeInfo* ld, KernelData* kd, RunParams*, int32_t iteration) {
  const int32_t nX = ld->dims[0], nY = ld->dims[1], nZ = ld->dims[2];
  EnsureDirectory("vtk");

  char name[64];
  // The number is padded to at least four digits: iteration 50 gives "vtk/file-0050.vtk", and
  // longer numbers widen the name.
  snprintf(name, sizeof name, "vtk/file-%04d.vtk", iteration);
  printf("# VTK: writing file %s\n", name);
  FILE* fh = FileOpenOrExit(name, "w");

  fprintf(fh, "# vtk DataFile Version 1.0\n");
  fprintf(fh, "Comment: lid driven cavity, iteration % 4d\n", iteration);
  fprintf(fh, "BINARY\n");
  fprintf(fh, "DATASET STRUCTURED_POINTS\n");
  fprintf(fh, "DIMENSIONS %d %d %d\n", nX, nY, nZ);
  fprintf(fh, "ORIGIN 0 0 0 \n");
  fprintf(fh, "SPACING 1 1 1\n");
  fprintf(fh, "POINT_DATA %d\n", nX * nY * nZ);
  fprintf(fh, "SCALARS NodesTypes unsigned_char 1\n");
  fprintf(fh, "LOOKUP_TABLE default\n");

  // Nodes in the order z (outer), y, x (inner), which is the order of the node-type grid.
  const int64_t nNodes = (int64_t)nX * nY * nZ;
  for (int64_t i = 0; i < nNodes; ++i) fputc((unsigned char)(ld->nodeTypes[i] & 0xff), fh);

  // fn(f) for every node, with f null for obstacle nodes.
  auto forEachNode = [&](auto fn) {
    PdfT f[N_D3Q19];
    for (int32_t z = 0; z < nZ; ++z)
      for (int32_t y = 0; y < nY; ++y)
        for (int32_t x = 0; x < nX; ++x) {
          const bool obstacle = ld->nodeTypes[LatIndex(ld, x, y, z)] == LatNodeObstacle;
          if (!obstacle) kd->getNode(kd, x, y, z, f);
          // The buffer is shared by all nodes and still holds an earlier node's PDFs at an
          // obstacle, so null is passed instead.
          fn(obstacle ? nullptr : f);
        }
  };

  fprintf(fh, "SCALARS Density double\n");
  fprintf(fh, "LOOKUP_TABLE default\n");
  forEachNode([&](const PdfT* f) { WriteBigEndian(fh, f != nullptr ? NodeDensity(f) : 0.0); });

  fprintf(fh, "VECTORS VelocityVectors double\n");
  // The three components of a node lie next to each other; they are momenta, with no division by
  // density here.
  forEachNode([&](const PdfT* f) {
    WriteBigEndian(fh, f != nullptr ? NodeMomentum(f, D3Q19_X) : 0.0);
    WriteBigEndian(fh, f != nullptr ? NodeMomentum(f, D3Q19_Y) : 0.0);
    WriteBigEndian(fh, f != nullptr ? NodeMomentum(f, D3Q19_Z) : 0.0);
  });

  FileCloseOrExit(fh, name);
}
