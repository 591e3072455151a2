// The split non-temporal list pull kernels. Every thread takes its contiguous share of the
// fluid nodes in chunks of nTmpArray nodes: a gather pass pulls a chunk's PDFs through the
// adjacency list into the thread's temporary arrays and forms the moments, then one short loop
// per pair of opposite directions relaxes the pair and writes it. On the part of a share whose
// rows are vector-aligned the destination is written with non-temporal stores of whole
// vectors; the few nodes before and after it are written with ordinary scalar stores.
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "kernels/Trt.h"
#include "kernels/list-split/SondrikD3Q19ListPullSplitNtCommon.h"
#include "kernels/list/ListSetup.h"
#include "platform/Vector.h"

namespace {

// 1S: a pair loop streams its first direction and parks the second in the temporaries, which a
// copy loop then streams, so that every loop writes one destination row. 2S: a pair loop
// writes both rows.
enum class Split { OneStore, TwoStores };

// Temporary arrays after the 18 pulled PDFs (arrays 0..17, by direction).
constexpr int32_t kUx = 18, kUy = 19, kUz = 20, kAxisBase = 21, kDiagBase = 22;
static_assert(kDiagBase + 1 == kListChunkArrays);

// Element access for a scalar (T = PdfT) or a whole vector (T = VecD). Stream stores go to the
// destination: plain for scalars, non-temporal for vectors at vector-aligned addresses.
template <typename T>
inline constexpr int32_t kWidth = std::is_same_v<T, PdfT> ? 1 : kVecLanes;

template <typename T, bool Aligned>
inline __attribute__((always_inline)) T Load(const PdfT* p) {
  if constexpr (std::is_same_v<T, PdfT>) return *p;
  else if constexpr (Aligned) return LoadA(p);
  else return LoadU(p);
}

template <typename T, bool Aligned>
inline __attribute__((always_inline)) void Store(PdfT* p, T v) {
  if constexpr (std::is_same_v<T, PdfT>) *p = v;
  else if constexpr (Aligned) StoreA(p, v);
  else StoreU(p, v);
}

template <typename T>
inline __attribute__((always_inline)) void Stream(PdfT* p, T v) {
  if constexpr (std::is_same_v<T, PdfT>) *p = v;
  else StoreNT(p, v);
}

// c_D . u, the positive components in axis order, then the negative one subtracted.
template <int32_t D, typename T>
inline __attribute__((always_inline)) T VelocityTerm(T ux, T uy, T uz) {
  constexpr int32_t c[3] = {D3Q19_X[D], D3Q19_Y[D], D3Q19_Z[D]};
  static_assert(c[0] > 0 || c[1] > 0 || c[2] > 0, "the first member of a pair has a positive component");
  const T u[3] = {ux, uy, uz};
  T t = T(0.0);
  bool first = true;
  for (int a = 0; a < 3; ++a)
    if (c[a] > 0) {
      t = first ? u[a] : t + u[a];
      first = false;
    }
  for (int a = 0; a < 3; ++a)
    if (c[a] < 0) t = t - u[a];
  return t;
}

struct ChunkArgs {
  const PdfT* __restrict src;
  PdfT* __restrict dst;
  const int32_t* __restrict adj;
  PdfT* __restrict tmp;
  int64_t nCells;
  int64_t nTmp;
};

// Pulls the PDFs of nodes s .. s + n - 1 into the temporaries with their moment terms and
// writes the relaxed rest PDF.
inline void GatherPass(const ChunkArgs& a, int64_t s, int32_t n, const TrtConstants<PdfT>& c) {
  const PdfT* __restrict src = a.src;
  PdfT* __restrict tmp = a.tmp;
  const int64_t nTmp = a.nTmp, rest = D3Q19_C * a.nCells;
  for (int32_t j = 0; j < n; ++j) {
    const int64_t k = s + j;
    const int32_t* __restrict adj = a.adj + kListAdjPerNode * k;
    PdfT f[N_D3Q19];
#pragma GCC unroll 18
    for (int32_t d = 0; d < kListAdjPerNode; ++d) {
      f[d] = src[adj[d]];
      tmp[d * nTmp + j] = f[d];
    }
    f[D3Q19_C] = src[rest + k];
    const TrtMoments<PdfT> m = TrtNodeMoments(f, c);
    tmp[kUx * nTmp + j] = m.ux;
    tmp[kUy * nTmp + j] = m.uy;
    tmp[kUz * nTmp + j] = m.uz;
    tmp[kAxisBase * nTmp + j] = c.wAxis * m.base;
    tmp[kDiagBase * nTmp + j] = c.wDiag * m.base;
    a.dst[rest + k] = TrtRelaxRest(f[D3Q19_C], m.base, c);
  }
}

// The pair D1 (written here) and D2 = inv(D1) of nodes s .. s + n - 1, n a multiple of the
// width of T.
template <Split S, typename T, int32_t D1>
inline __attribute__((always_inline)) void PairLoop(const ChunkArgs& a, int64_t s, int32_t n,
                                                    const TrtConstants<T>& c) {
  constexpr int32_t D2 = D3Q19_INV[D1];
  constexpr bool kAxis = D3Q19_X[D1] * D3Q19_X[D1] + D3Q19_Y[D1] * D3Q19_Y[D1] + D3Q19_Z[D1] * D3Q19_Z[D1] == 1;
  // The 1S temporaries are vector-aligned and nTmp is a multiple of the width.
  constexpr bool kTmpAligned = S == Split::OneStore;
  PdfT* __restrict tmp = a.tmp;
  const int64_t nTmp = a.nTmp;
  PdfT* __restrict out1 = a.dst + D1 * a.nCells + s;
  PdfT* __restrict out2 = a.dst + D2 * a.nCells + s;
  const T k3 = kAxis ? c.k3Axis : c.k3Diag;
  const T k45 = kAxis ? c.k45Axis : c.k45Diag;
  for (int32_t j = 0; j < n; j += kWidth<T>) {
    const T fd = Load<T, kTmpAligned>(tmp + D1 * nTmp + j);
    const T fe = Load<T, kTmpAligned>(tmp + D2 * nTmp + j);
    const T t = VelocityTerm<D1>(Load<T, kTmpAligned>(tmp + kUx * nTmp + j), Load<T, kTmpAligned>(tmp + kUy * nTmp + j),
                                 Load<T, kTmpAligned>(tmp + kUz * nTmp + j));
    const T wBase = Load<T, kTmpAligned>(tmp + (kAxis ? kAxisBase : kDiagBase) * nTmp + j);
    T od, oe;
    TrtRelaxPair(fd, fe, t, wBase, k3, k45, c, od, oe);
    Stream(out1 + j, od);
    if constexpr (S == Split::OneStore)
      Store<T, true>(tmp + D2 * nTmp + j, oe);
    else
      Stream(out2 + j, oe);
  }
  if constexpr (S == Split::OneStore)
    for (int32_t j = 0; j < n; j += kWidth<T>) Stream(out2 + j, Load<T, true>(tmp + D2 * nTmp + j));
}

template <Split S, typename T>
inline void Chunk(const ChunkArgs& a, int64_t s, int32_t n, const TrtConstants<PdfT>& cs, const TrtConstants<T>& c) {
  GatherPass(a, s, n, cs);
  PairLoop<S, T, D3Q19_N>(a, s, n, c);
  PairLoop<S, T, D3Q19_E>(a, s, n, c);
  PairLoop<S, T, D3Q19_T>(a, s, n, c);
  PairLoop<S, T, D3Q19_NW>(a, s, n, c);
  PairLoop<S, T, D3Q19_NE>(a, s, n, c);
  PairLoop<S, T, D3Q19_TW>(a, s, n, c);
  PairLoop<S, T, D3Q19_TE>(a, s, n, c);
  PairLoop<S, T, D3Q19_TS>(a, s, n, c);
  PairLoop<S, T, D3Q19_TN>(a, s, n, c);
}

// Nodes begin .. end - 1 in chunks of at most nTmp nodes.
template <Split S, typename T>
inline void Part(const ChunkArgs& a, int64_t begin, int64_t end, const TrtConstants<PdfT>& cs,
                 const TrtConstants<T>& c) {
  for (int64_t s = begin; s < end; s += a.nTmp) Chunk<S, T>(a, s, (int32_t)std::min(end - s, a.nTmp), cs, c);
}

template <Split S>
void Run(KernelData* kd, const RunParams* params, const char* name) {
  const KernelDataListSplitNt* ks = reinterpret_cast<const KernelDataListSplitNt*>(kd);
  const KernelDataList& kdl = ks->kdl;
  const int32_t nFluid = kdl.nFluid, iterations = params->iterations;
  const int64_t nCells = kdl.nCells, nTmp = ks->nTmpArray;
  const int32_t* adj = kdl.adjList;
  const TrtRates rates = S == Split::OneStore ? TrtDerivedRates(params) : TrtFixedRates();
  const int nThreads = omp_get_max_threads();
  PdfT* src = kd->pdfs[0];
  PdfT* dst = kd->pdfs[1];

  kd->duration = Time();
  // Allocated before the region, so that a failure is reported once; timed with the steps.
  PdfT** tmpArrays = ListSplitAllocTmpArrays(nThreads, nTmp);
#pragma omp parallel
  {
    CheckTeamSize(nThreads, name);
    PdfT* tmp = tmpArrays[omp_get_thread_num()];

    // Head up to the next vector boundary of the rows (the lattices are 4096-byte aligned and
    // nCells is a multiple of 8, so one offset aligns every row), whole vectors, then a tail.
    const ThreadRange share = ThreadShare(nFluid, nThreads, omp_get_thread_num());
    const int64_t start = share.begin, count = share.end - share.begin;
    const int64_t peel = (kVecLanes - (int64_t)(((uintptr_t)(src + start) / sizeof(PdfT)) % kVecLanes)) % kVecLanes;
    const int64_t headEnd = start + std::min(peel, count);
    const int64_t alignedEnd = start + count - (start + count - headEnd) % kVecLanes;
    const TrtConstants<PdfT> cs(rates);
    const TrtConstants<VecD> cv(rates);

    for (int32_t step = 0; step < iterations; ++step) {
      const ChunkArgs a{src, dst, adj, tmp, nCells, nTmp};
      Part<S, PdfT>(a, start, headEnd, cs, cs);
      Part<S, VecD>(a, headEnd, alignedEnd, cs, cv);
      Part<S, PdfT>(a, alignedEnd, start + count, cs, cs);
#pragma omp barrier
#pragma omp single
      std::swap(src, dst);
#pragma omp barrier
    }
  }
  ListSplitFreeTmpArrays(tmpArrays, nThreads);
  kd->duration = Time() - kd->duration;
}

}  // namespace

void KernelPullSplitNt1S_PullSoA(LatticeInfo*, KernelData* kd, RunParams* params) {
  Run<Split::OneStore>(kd, params, "list-pull-split-nt-1s-soa");
}

void KernelPullSplitNt2S_PullSoA(LatticeInfo*, KernelData* kd, RunParams* params) {
  Run<Split::TwoStores>(kd, params, "list-pull-split-nt-2s-soa");
}
