#include "velmar/common/memory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>  // defines __GLIBC__ on glibc
#include <mutex>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#define VELMAR_MAP_PAGES 1
#endif

namespace velmar {

namespace {

// In front of each buffer: its whole size, the header included (aligned for any pixel).
constexpr std::size_t HEADER = 64;
// Sizes are rounded up to this, so that pictures of nearly the same size share buffers.
constexpr std::size_t GRAIN = std::size_t(1) << 20;
// Buffers kept for reuse once given back: a few pictures' worth at most.
constexpr std::size_t KEPT_BUFFERS = 8;
constexpr std::size_t KEPT_BYTES = std::size_t(160) << 20;

void* map_block(std::size_t size) {
#if defined(VELMAR_MAP_PAGES)
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
#else
    return std::malloc(size);  // the Windows heap maps large blocks on their own
#endif
}

void unmap_block(void* block) {
#if defined(VELMAR_MAP_PAGES)
    munmap(block, *static_cast<std::size_t*>(block));
#else
    std::free(block);
#endif
}

std::size_t size_of(void* block) { return *static_cast<std::size_t*>(block); }

struct Kept {
    std::mutex mutex;
    std::vector<void*> blocks;  // given back, oldest first
    std::size_t bytes = 0;

    // Unmaps the blocks that `drop` picks; called with the mutex held.
    template <typename Drop>
    void unmap_if(Drop&& drop) {
        const auto end = std::remove_if(blocks.begin(), blocks.end(), [&](void* b) {
            if (!drop(b)) return false;
            bytes -= size_of(b);
            unmap_block(b);
            return true;
        });
        blocks.erase(end, blocks.end());
    }
};

Kept& kept() {
    static Kept k;
    return k;
}

}  // namespace

void give_back_memory() {
    {
        Kept& k = kept();
        const std::lock_guard lock(k.mutex);
        k.unmap_if([](void*) { return true; });
    }
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void* take_buffer(std::size_t bytes) {
    if (bytes > SIZE_MAX - HEADER - GRAIN) return nullptr;
    const std::size_t size = (bytes + HEADER + GRAIN - 1) / GRAIN * GRAIN;
    Kept& k = kept();
    {
        const std::lock_guard lock(k.mutex);
        // The smallest kept block that holds it.
        void* best = nullptr;
        for (void* b : k.blocks)
            if (size_of(b) >= size && (!best || size_of(b) < size_of(best))) best = b;
        if (best) {
            k.blocks.erase(std::find(k.blocks.begin(), k.blocks.end(), best));
            k.bytes -= size_of(best);
            return static_cast<char*>(best) + HEADER;
        }
        // Pictures have grown past the kept blocks: those are unlikely to fit again.
        k.unmap_if([size](void* b) { return size_of(b) < size; });
    }
    void* block = map_block(size);
    if (!block) return nullptr;
    *static_cast<std::size_t*>(block) = size;
    return static_cast<char*>(block) + HEADER;
}

void give_back_buffer(void* buffer) {
    if (!buffer) return;
    void* block = static_cast<char*>(buffer) - HEADER;
    Kept& k = kept();
    const std::lock_guard lock(k.mutex);
    k.blocks.push_back(block);
    k.bytes += size_of(block);
    // The oldest go first.
    while (k.blocks.size() > KEPT_BUFFERS || k.bytes > KEPT_BYTES) {
        k.bytes -= size_of(k.blocks.front());
        unmap_block(k.blocks.front());
        k.blocks.erase(k.blocks.begin());
    }
}

}  // namespace velmar
