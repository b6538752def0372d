// Kept in a file of its own: where the compiler can see both the allocation
// and the free of one block it would take malloc and free for a mismatch.
#include "heapCounter.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace heap {
size_t live = 0;
size_t peak = 0;
}  // namespace heap

void* operator new(size_t size) {
  void* block = std::malloc(size ? size : 1);
  if (!block) throw std::bad_alloc();
  heap::live += malloc_usable_size(block);
  heap::peak = std::max(heap::peak, heap::live);
  return block;
}

void operator delete(void* block) noexcept {
  if (!block) return;
  heap::live -= malloc_usable_size(block);
  std::free(block);
}

void* operator new[](size_t size) { return operator new(size); }
void operator delete[](void* block) noexcept { operator delete(block); }
void operator delete(void* block, size_t) noexcept { operator delete(block); }
void operator delete[](void* block, size_t) noexcept { operator delete(block); }
