#include "framework/passes/Upscale.h"

#include "framework/shaders/ShaderSources.h"

namespace kivfx::passes {

const ffgl::RenderTarget* Upscale::Prepare(int renderWidth, int renderHeight) {
    if (!program_.Ensure("upscale", shaders::Upscale(), {"src"}, {{kSrc, 0}})) return nullptr;
    if (!AcquireSharedTarget(slot_, renderWidth, renderHeight)) return nullptr;
    return slot_.Target();
}

void Upscale::Run(const ffgl::ScreenQuad& quad) const {
    const ffgl::RenderTarget* target = slot_.Target();
    if (target == nullptr || !program_.program.Exists()) return;
    // The target's linear filtering makes this a bilinear upscale.
    ffgl::ScopedProgramBinding use(program_.program.Id());
    ffgl::ScopedTextureBinding src(0, target->Texture());
    quad.Draw();
}

void Upscale::Release() {
    program_.Release();
    ReleaseSharedTarget(slot_);
}

}  // namespace kivfx::passes
