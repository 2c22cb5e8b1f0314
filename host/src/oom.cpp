// Running out of memory is not a failure the program can report and recover
// from: say how much was asked for and end the process at once (fail-fast), as
// the run time does for every allocation.
#include <cstdio>
#include <cstdlib>
#include <new>
#ifdef _WIN32
#include <malloc.h>
#endif

namespace {

// Flushes before abort, which ends the process without flushing streams, so the message with the
// requested size gets out.
[[noreturn]] void out_of_memory(std::size_t size) {
  std::fprintf(stderr, "memory allocation of %zu bytes failed\n", size);
  std::fflush(stderr);
  std::abort();
}

void* allocate(std::size_t size) {
  // malloc(0) may return null; asking for one byte makes null always mean failure and gives each
  // zero-size new its own pointer.
  if (size == 0) size = 1;
  void* p = std::malloc(size);
  if (!p) out_of_memory(size);
  return p;
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
  const auto a = static_cast<std::size_t>(align);
  // A zero size becomes one alignment unit, so no aligned request is for zero bytes.
  if (size == 0) size = a;
#ifdef _WIN32
  void* p = _aligned_malloc(size, a);
#else
  // aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up: 10 bytes
  // at alignment 64 becomes (10 + 63) / 64 * 64 = 64.
  void* p = std::aligned_alloc(a, (size + a - 1) / a * a);
#endif
  if (!p) out_of_memory(size);
  return p;
}

// Blocks from allocate_aligned must come back here, since on Windows _aligned_malloc memory needs
// _aligned_free.
void release_aligned(void* p) noexcept {
#ifdef _WIN32
  _aligned_free(p);
#else
  std::free(p);
#endif
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// The nothrow forms share allocate, so they abort on failure instead of returning null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate_aligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate_aligned(size, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { release_aligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release_aligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release_aligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release_aligned(p); }
