// What every pass unit is built from: a ping-pong pair of targets with its
// warm-up count, a pass program with its uniform locations resolved once
// after linking, and the draw into a target.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "ffgl/GLResources.h"

namespace kivfx::passes {

// Two equal targets: a pass reads the current one, writes the other, then
// flips. A temporal pair runs cold (warm = 0) for its first two runs after
// its targets were (re)made, because the history it reads is not a frame yet.
struct TargetPair {
    // Runs a temporal pass makes cold after its history became stale.
    static constexpr std::int32_t kColdRuns = 2;

    ffgl::RenderTarget targets[2];
    std::int32_t index = 0;
    std::int32_t warmup = kColdRuns;

    ffgl::RenderTarget& Current() { return targets[index & 1]; }
    ffgl::RenderTarget& Other() { return targets[(index + 1) & 1]; }
    const ffgl::RenderTarget& Current() const { return targets[index & 1]; }
    const ffgl::RenderTarget& Other() const { return targets[(index + 1) & 1]; }
    bool Exist() const { return targets[0].Exists() && targets[1].Exists(); }
    void Flip() { index = (index + 1) & 1; }
    // The history is stale (new targets, or the pass was switched off): the
    // next kColdRuns runs are cold.
    void Restart() { warmup = kColdRuns; }
    // 1 once the pair has run twice since its targets were made; each run
    // counts down.
    float TakeWarm() {
        const float warm = warmup <= 0 ? 1.0f : 0.0f;
        if (warmup > 0) --warmup;
        return warm;
    }
    void Release() {
        targets[0].Release();
        targets[1].Release();
    }
};

// Links a pass program and resolves the named uniforms into locations. A
// uniform the program lacks (misspelt, or optimised away because the shader
// never reads it) fails with a message naming the pass and the uniform and
// leaves the program empty, instead of writing to location -1 every frame.
// A null name marks a slot the program does not have (location -1); a name
// that starts with '?' may be missing from the program (location -1 then).
// The vertex stage is the shared pass-through one unless one is given.
bool MakePassProgram(ffgl::Program& program, std::string_view pass, std::string_view fragment,
                     const char* const* names, GLint* locations, std::size_t count,
                     std::string_view vertex = {});

// A pass program and its uniform locations, indexed by the pass's own enum.
template <std::size_t N>
class PassProgram {
public:
    using Names = std::array<const char*, N>;
    // (uniform, texture unit) of each sampler. Samplers keep their units for
    // the program's life, so they are set once, right after linking.
    using Samplers = std::initializer_list<std::pair<std::size_t, GLint>>;

    bool Make(std::string_view pass, std::string_view fragment, const Names& names,
              Samplers samplers, std::string_view vertex = {}) {
        if (!MakePassProgram(program_, pass, fragment, names.data(), locations_.data(), N,
                             vertex)) {
            return false;
        }
        for (const auto& [uniform, unit] : samplers) {
            glProgramUniform1i(program_.Id(), locations_[uniform], unit);
        }
        return true;
    }
    void Release() { program_.Release(); }
    bool Exists() const { return program_.Exists(); }
    GLuint Id() const { return program_.Id(); }
    GLint operator[](std::size_t uniform) const { return locations_[uniform]; }

private:
    ffgl::Program program_;
    std::array<GLint, N> locations_{};
};

// A program compiled on first need. A failure latches, so a broken shader is
// reported once instead of being compiled again every frame; only the
// clean-up hook clears the latch.
template <std::size_t N>
struct LazyPassProgram {
    PassProgram<N> program;
    bool latch = false;

    bool Ensure(std::string_view pass, std::string_view fragment,
                const typename PassProgram<N>::Names& names,
                typename PassProgram<N>::Samplers samplers) {
        if (program.Exists()) return true;
        if (latch) return false;
        latch = !program.Make(pass, fragment, names, samplers);
        return !latch;
    }
    void Release() {
        program.Release();
        latch = false;
    }
};

// A variant of a program text: the given lines (each ending in a newline)
// right after its #version line, where defines and constants must go to
// reach all of the text.
std::string AfterVersionLine(std::string_view text, std::string_view lines);

// Draws the screen quad with the program into the target at the target's
// size. Callers bind textures and set uniforms; framebuffer, viewport and
// program come back as they were.
void DrawPass(const ffgl::RenderTarget& target, GLuint program, const ffgl::ScreenQuad& quad);
// The same into every target of a multi-target framebuffer at once.
void DrawPass(const ffgl::MultiTargetFramebuffer& targets, GLuint program,
              const ffgl::ScreenQuad& quad);

}  // namespace kivfx::passes
