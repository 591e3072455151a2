// Builds the simple test geometries into a LatticeInfo.
#pragma once

#include "driver/Kernel.h"

void GeoCreateByStr(const char* text, int32_t dims[3], int32_t periodic[3], LatticeInfo* ld);
void GeoCreateByType(GeoType type, const int32_t* param, int32_t dims[3], int32_t periodic[3], LatticeInfo* ld);
