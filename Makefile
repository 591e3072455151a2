# make run ARGS="..."   build the fastest configuration this processor runs and run calmora
# make test [JOBS=n]    build every configuration, run the tests of those this processor runs
#                       (JOBS: parallel build and test jobs, default all CPUs)
PRESETS := avx avx2 avx512 avx512-gather emu512 verify sanitize
JOBS ?= $(shell nproc 2>/dev/null || echo 4)

CPU_FLAGS := $(shell grep -m1 '^flags' /proc/cpuinfo 2>/dev/null)
HAS_AVX512F := $(filter avx512f,$(CPU_FLAGS))
HAS_AVX2 := $(and $(filter avx2,$(CPU_FLAGS)),$(filter fma,$(CPU_FLAGS)))
HAS_AVX := $(filter avx,$(CPU_FLAGS))

RUN_PRESET := $(if $(HAS_AVX512F),avx512,$(if $(HAS_AVX2),avx2,avx))
runnable = $(if $(filter avx512 avx512-gather,$(1)),$(HAS_AVX512F),$(if $(filter avx,$(1)),$(HAS_AVX),$(HAS_AVX2)))

.PHONY: run test build $(addprefix build-,$(PRESETS)) $(addprefix test-,$(PRESETS))

build/%/CMakeCache.txt:
	cmake --preset $* >/dev/null

$(addprefix build-,$(PRESETS)): build-%: build/%/CMakeCache.txt
	cmake --build build/$* -j $(JOBS)

run: build/$(RUN_PRESET)/CMakeCache.txt
	@cmake --build build/$(RUN_PRESET) -j $(JOBS) --target calmora >/dev/null
	build/$(RUN_PRESET)/calmora $(ARGS)

build: $(addprefix build-,$(PRESETS))

$(addprefix test-,$(PRESETS)): test-%: build-%
	@if [ -n "$(call runnable,$*)" ]; then \
	  ctest --test-dir build/$* -j $(JOBS) --output-on-failure --no-tests=error; \
	else \
	  echo "== $*: this processor cannot run this build; built only"; \
	  out=$$(build/$*/calmora 2>&1); rc=$$?; \
	  if [ $$rc -ne 1 ] || ! echo "$$out" | grep -q '^ERROR: this build needs a processor with'; then \
	    echo "== $*: expected the processor-feature error and status 1, got status $$rc: $$out"; exit 1; \
	  fi; \
	  echo "== $*: refuses to start here as it should: $$out"; \
	fi

test: $(addprefix test-,$(PRESETS))
