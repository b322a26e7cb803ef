// Render-size RGBA8 targets shared by every instance on one OpenGL context:
// each instance fills and consumes such a target within its own frame, so one
// target per context and size serves them all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ffgl/GLResources.h"
#include "ffgl/Platform.h"

namespace kivfx {

struct SharedTargetEntry {
    ffgl::ContextHandle context = nullptr;
    int width = 0;
    int height = 0;
    std::int32_t internalFormat = 0;
    std::int32_t referenceCount = 0;
    ffgl::RenderTarget target;
};

// An instance's hold on one entry; empty or naming one.
struct SharedTargetSlot {
    SharedTargetEntry* entry = nullptr;
    bool Empty() const { return entry == nullptr; }
    const ffgl::RenderTarget* Target() const { return entry ? &entry->target : nullptr; }
};

// Makes the slot name an entry for the current context with a target of that
// size, making one when none exists. False (slot empty) when no target could
// be had.
bool AcquireSharedTarget(SharedTargetSlot& slot, int width, int height);
// Empties the slot and drops its reference; the last reference frees the
// target.
void ReleaseSharedTarget(SharedTargetSlot& slot);

// For tests: the number of entries in the process-wide list.
std::size_t SharedTargetCount();

}  // namespace kivfx
