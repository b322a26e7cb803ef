/*
 * Finishes the scaled path: Prepare builds the upscale program on first need and holds a shared
 * target at the render size, then Run samples that target across whatever viewport is current.
 * Prepare must come first, and the two release calls drop the program and the hold separately.
 */
#include "framework/passes/Upscale.h"

#include "framework/shaders/ShaderSources.h"

namespace kivfx::passes {

const ffgl::RenderTarget* Upscale::Prepare(int renderWidth, int renderHeight) {
    static constexpr auto kRows = Rows<kN>({Sampler("src", 0)});
    if (!program_.Ensure("upscale", shaders::Upscale(), kRows)) return nullptr;
    if (!AcquireSharedTarget(slot_, renderWidth, renderHeight)) return nullptr;
    return slot_.Target();
}

void Upscale::Run(const ffgl::ScreenQuad& quad) const {
    const ffgl::RenderTarget* target = slot_.Target();
    // After a failed Prepare, or after either release, Run draws nothing.
    if (target == nullptr || !program_.program.Exists()) return;
    // The target's linear filtering makes this a bilinear upscale.
    ffgl::ScopedProgramBinding use(program_.program.Id());
    const auto src = program_.program.Bind(kSrc, target->Texture());
    quad.Draw();
}

void Upscale::ReleasePrograms() {
    program_.Release();
}

void Upscale::ReleaseTargets() {
    ReleaseSharedTarget(slot_);
}

}  // namespace kivfx::passes
