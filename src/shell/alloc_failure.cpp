// Exhausted memory ends the process at once, after one line that gives the
// size asked for; nothing unwinds and nothing is released.
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {
// Flushes before abort, which need not flush stdio streams itself.
[[noreturn]] void allocation_failed(std::size_t size) {
  std::fprintf(stderr, "memory allocation of %zu bytes failed\n", size);
  std::fflush(stderr);
  std::abort();
}

void* allocate(std::size_t size) {
  // A zero-byte request asks malloc for one byte, so a null result only means exhausted memory and
  // each new returns a distinct pointer.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) allocation_failed(size);
  return p;
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
  std::size_t alignment = static_cast<std::size_t>(align);
  // aligned_alloc takes a size that is a multiple of the alignment: 10 bytes at alignment 32 round
  // to 32, and 0 bytes take one whole alignment.
  std::size_t rounded = (size + alignment - 1) / alignment * alignment;
  void* p = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
  if (!p) allocation_failed(size);
  return p;
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
// Both allocators take memory from the malloc family, so every form of delete releases it with
// free, ignoring size and alignment.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
