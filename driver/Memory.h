// Allocation helpers: they never return on failure.
#pragma once

#include <cstddef>
#include <cstdint>

// Heap helpers that store the block through the caller's pointer; for void** the plain functions
// win overload resolution, so the typed templates forward to them instead of recursing, and
// MemFree also nulls the pointer.
int32_t MemAlloc(void** ptr, size_t bytes);
int32_t MemAllocAligned(void** ptr, size_t bytes, size_t alignment);
int32_t MemFree(void** ptr);
int32_t MemZero(void* ptr, size_t bytes);

template <typename T>
inline int32_t MemAlloc(T** ptr, size_t bytes) {
  return MemAlloc(reinterpret_cast<void**>(ptr), bytes);
}
template <typename T>
inline int32_t MemAllocAligned(T** ptr, size_t bytes, size_t alignment) {
  return MemAllocAligned(reinterpret_cast<void**>(ptr), bytes, alignment);
}
template <typename T>
inline int32_t MemFree(T** ptr) {
  return MemFree(reinterpret_cast<void**>(ptr));
}
