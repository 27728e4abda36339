#include "engine/aligned_buffer.h"

#include <new>

namespace zum::engine {

void* BufferAllocator::Allocate(size_t bytes) {
    return ::operator new (bytes, std::align_val_t{kAlignment}, std::nothrow);
}

void BufferAllocator::Release(void* block) {
    if (block != nullptr) ::operator delete (block, std::align_val_t{kAlignment});
}

BufferAllocator& BufferAllocator::Heap() {
    static BufferAllocator heap;  // stateless: every call allocates from the heap afresh
    return heap;
}

}  // namespace zum::engine
