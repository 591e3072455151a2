/* copy19: copies 19 arrays into 19 others at once, the streams of a two-lattice SoA kernel.
 *
 * The 19 source and the 19 destination arrays lie one after another in two allocations, each array
 * starting `gap` bytes after the end of the previous one, so that the streams are offset against
 * each other as the direction rows of a lattice are. Each thread copies its static share of the
 * element range for all 19 arrays in one loop, optionally with a software prefetch ahead.
 * Prints the bus bandwidth with write-allocate counted (24 B per element and array), like the
 * "copy" of a one-stream probe.
 *
 * Build: cc -O3 -march=native -fopenmp copy19.c -o copy19
 * Run:   OMP_NUM_THREADS=8 OMP_PROC_BIND=close ./copy19 [-n elements per array] [-gap bytes]
 *        [-pf bytes] [-pfw bytes] [-streams count] [-reps count]
 * -pf and -pfw prefetch the sources and the destinations (for the write-allocate read) that
 * many bytes ahead; 0 (the default) prefetches nothing.
 */
#define _GNU_SOURCE
#include <immintrin.h>
#include <omp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#define MAXS 19

static int cmp(const void *x, const void *y) {
    double a = *(const double *)x, b = *(const double *)y;
    return (a > b) - (a < b);
}

static double *alloc_block(size_t bytes) {
    void *p = NULL;
    if (posix_memalign(&p, 2u << 20, bytes)) { perror("posix_memalign"); exit(1); }
    madvise(p, bytes, MADV_HUGEPAGE);
    return p;
}

int main(int argc, char **argv) {
    size_t n = 202ul * 202 * 202;  /* cells of a 200^3 lattice with its ghost layer */
    size_t gap = 0, pf = 0, pfw = 0;
    int streams = MAXS, reps = 8;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "-n")) n = strtoul(argv[i + 1], NULL, 0);
        else if (!strcmp(argv[i], "-gap")) gap = strtoul(argv[i + 1], NULL, 0);
        else if (!strcmp(argv[i], "-pf")) pf = strtoul(argv[i + 1], NULL, 0);
        else if (!strcmp(argv[i], "-pfw")) pfw = strtoul(argv[i + 1], NULL, 0);
        else if (!strcmp(argv[i], "-streams")) streams = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "-reps")) reps = atoi(argv[i + 1]);
        else { fprintf(stderr, "copy19: unknown option %s\n", argv[i]); return 1; }
    }
    if (streams < 1 || streams > MAXS || reps < 1 || gap % 32) {
        fprintf(stderr, "copy19: 1 <= streams <= %d, reps >= 1, gap a multiple of 32\n", MAXS);
        return 1;
    }
    n -= n % 4;
    const size_t stride = n + gap / sizeof(double);
    double *sb = alloc_block(stride * streams * sizeof(double));
    double *db = alloc_block(stride * streams * sizeof(double));
    double *src[MAXS], *dst[MAXS];
    for (int d = 0; d < streams; d++) { src[d] = sb + d * stride; dst[d] = db + d * stride; }
    const size_t nv = n / 4, pfv = pf / sizeof(double), pfwv = pfw / sizeof(double);

#pragma omp parallel for schedule(static)
    for (size_t j = 0; j < nv; j++)
        for (int d = 0; d < streams; d++)
            for (int k = 0; k < 4; k++) { src[d][4 * j + k] = 1.0; dst[d][4 * j + k] = 0.0; }

    double *t = malloc(sizeof(double) * reps);
    for (int r = -1; r < reps; r++) {            /* r = -1: warm-up */
        double t0 = omp_get_wtime();
        if (pfv || pfwv) {
#pragma omp parallel for schedule(static)
            for (size_t j = 0; j < nv; j++)
                for (int d = 0; d < streams; d++) {
                    if ((j & 1) == 0) {
                        if (pfv) _mm_prefetch((const char *)(src[d] + 4 * j + pfv), _MM_HINT_T0);
                        if (pfwv) _mm_prefetch((const char *)(dst[d] + 4 * j + pfwv), _MM_HINT_T0);
                    }
                    _mm256_store_pd(dst[d] + 4 * j, _mm256_load_pd(src[d] + 4 * j));
                }
        } else {
#pragma omp parallel for schedule(static)
            for (size_t j = 0; j < nv; j++)
                for (int d = 0; d < streams; d++)
                    _mm256_store_pd(dst[d] + 4 * j, _mm256_load_pd(src[d] + 4 * j));
        }
        double dt = omp_get_wtime() - t0;
        if (r >= 0) t[r] = dt;
    }
    qsort(t, reps, sizeof(double), cmp);
    const double bytes = 24.0 * n * streams;
    printf("# copy19: %d threads, %d streams of %zu elements, gap %zu B, prefetch %zu B (sources), "
           "%zu B (destinations) ahead\n", omp_get_max_threads(), streams, n, gap, pf, pfw);
    printf("copy19 best %.2f median %.2f GB/s\n", bytes / t[0] * 1e-9, bytes / t[reps / 2] * 1e-9);
    free(t);
    free(sb);
    free(db);
    return 0;
}
