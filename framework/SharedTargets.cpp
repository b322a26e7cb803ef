#include "framework/SharedTargets.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace kivfx {
namespace {

// Made empty on first use and kept until the process ends. No lock: every
// user runs on the host's OpenGL thread, one instance after another. Entries
// are heap objects so that slots keep pointing at them while the list grows.
std::vector<std::unique_ptr<SharedTargetEntry>>& Entries() {
    static std::vector<std::unique_ptr<SharedTargetEntry>> entries;
    return entries;
}

bool Matches(const SharedTargetEntry& e, ffgl::ContextHandle c, int w, int h) {
    return e.context == c && e.width == w && e.height == h && e.internalFormat == GL_RGBA8 &&
           e.target.Exists();
}

}  // namespace

bool AcquireSharedTarget(SharedTargetSlot& slot, int width, int height) {
    const ffgl::ContextHandle context = ffgl::CurrentContext();
    if (slot.entry != nullptr && Matches(*slot.entry, context, width, height)) return true;
    ReleaseSharedTarget(slot);
    auto& entries = Entries();
    for (const auto& e : entries) {
        if (Matches(*e, context, width, height)) {
            ++e->referenceCount;
            slot.entry = e.get();
            return true;
        }
    }
    auto entry = std::make_unique<SharedTargetEntry>();
    entry->context = context;
    entry->width = width;
    entry->height = height;
    entry->internalFormat = GL_RGBA8;
    entry->referenceCount = 1;
    if (!entry->target.Create(width, height, GL_RGBA8)) return false;
    slot.entry = entry.get();
    entries.push_back(std::move(entry));
    return true;
}

void ReleaseSharedTarget(SharedTargetSlot& slot) {
    SharedTargetEntry* entry = slot.entry;
    if (entry == nullptr) return;
    slot.entry = nullptr;
    if (--entry->referenceCount > 0) return;
    auto& entries = Entries();
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [entry](const auto& e) { return e.get() == entry; });
    if (it == entries.end()) return;
    (*it)->target.Release();
    entries.erase(it);
}

std::size_t SharedTargetCount() {
    return Entries().size();
}

}  // namespace kivfx
