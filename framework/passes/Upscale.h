// The scaled path: a frame drawn below the host's size goes into a shared
// render-size target, which the upscale pass stretches bilinearly over the
// host viewport.
#pragma once

#include "ffgl/GLResources.h"
#include "framework/SharedTargets.h"
#include "framework/passes/Pass.h"

namespace kivfx::passes {

class Upscale {
public:
    // The target a scaled frame draws into, at the render size; null when
    // the program or the target cannot be had, and the frame draws straight
    // into the host's framebuffer instead.
    const ffgl::RenderTarget* Prepare(int renderWidth, int renderHeight);
    // Draws the prepared target over the current viewport into the current
    // framebuffer.
    void Run(const ffgl::ScreenQuad& quad) const;
    // The program, clearing its latch.
    void ReleasePrograms();
    // The hold on the shared target.
    void ReleaseTargets();

    const SharedTargetSlot& Slot() const { return slot_; }

private:
    enum UpscaleUniform { kSrc, kN };

    LazyPassProgram<kN> program_;
    SharedTargetSlot slot_;
};

}  // namespace kivfx::passes
