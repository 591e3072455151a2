// calmora with the reference kernel family of the tests in place of the registry.
#include "driver/Main.h"
#include "tests/DenseStepper.h"

int main(int argc, char** argv) {
  return CalmoraMain(argc, argv, g_denseStepperKernels, g_denseStepperRates, g_nDenseStepperKernels);
}
