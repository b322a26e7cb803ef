// What every pass unit is built from: a ping-pong pair of targets with its
// warm-up count, a pass program with its uniform locations resolved once
// after linking, and the draw into a target.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <stdexcept>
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

// A unit with targets on the field grid. The frame's start asks each such
// unit for its targets at the grid's size; a unit knows which targets it
// needs (none, when the effect does without it).
class FieldGridUnit {
public:
    virtual bool MakeTargets(int width, int height) = 0;
    virtual bool TargetsExist() const = 0;

protected:
    FieldGridUnit() = default;
    FieldGridUnit(const FieldGridUnit&) = default;
    FieldGridUnit& operator=(const FieldGridUnit&) = default;
    ~FieldGridUnit() = default;
};

// One uniform of a pass program, a row of the pass's table, at the index of
// its entry in the pass's enum.
struct UniformRow {
    enum class Need : std::uint8_t {
        kRequired,  // the program must have it
        kOptional,  // this variant may compile it out (writes to -1 are ignored)
        kAbsent,    // this variant has no such uniform
    };
    const char* name = nullptr;
    // The texture unit of a sampler, set once after linking and used by
    // PassProgram::Bind; -1 for any other uniform.
    GLint unit = -1;
    Need need = Need::kRequired;
};

constexpr UniformRow Uniform(const char* name) {
    return {name, -1, UniformRow::Need::kRequired};
}
constexpr UniformRow Sampler(const char* name, GLint unit) {
    return {name, unit, UniformRow::Need::kRequired};
}
constexpr UniformRow Optional(UniformRow row) {
    row.need = UniformRow::Need::kOptional;
    return row;
}
constexpr UniformRow Absent(UniformRow row) {
    row.need = UniformRow::Need::kAbsent;
    return row;
}

template <std::size_t N>
using UniformRows = std::array<UniformRow, N>;

// A pass's table: exactly one named row per entry of its enum (whose last
// entry is the count N). Used to initialise a constexpr table, a missing row
// or a row without a name does not compile.
template <std::size_t N, std::size_t M>
constexpr UniformRows<N> Rows(const UniformRow (&rows)[M]) {
    static_assert(M == N, "a uniform table needs one row per entry of its enum");
    UniformRows<N> table{};
    for (std::size_t i = 0; i < N; ++i) {
        if (rows[i].name == nullptr || rows[i].name[0] == '\0') {
            throw std::logic_error("a uniform row without a name");
        }
        table[i] = rows[i];
    }
    return table;
}

// Links a pass program and resolves the rows' uniforms into locations. A
// required uniform the program lacks (misspelt, or optimised away because
// the shader never reads it) fails with a message naming the pass and the
// uniform and leaves the program empty, instead of writing to location -1
// every frame. Samplers get their units. The vertex stage is the shared
// pass-through one unless one is given.
bool MakePassProgram(ffgl::Program& program, std::string_view pass, std::string_view fragment,
                     const UniformRow* rows, GLint* locations, std::size_t count,
                     std::string_view vertex = {});

// A pass program and its uniform locations, indexed by the pass's own enum.
template <std::size_t N>
class PassProgram {
public:
    bool Make(std::string_view pass, std::string_view fragment, const UniformRows<N>& rows,
              std::string_view vertex = {}) {
        units_ = {};
        for (std::size_t i = 0; i < N; ++i) units_[i] = rows[i].unit;
        return MakePassProgram(program_, pass, fragment, rows.data(), locations_.data(), N, vertex);
    }
    void Release() { program_.Release(); }
    bool Exists() const { return program_.Exists(); }
    GLuint Id() const { return program_.Id(); }
    GLint operator[](std::size_t uniform) const { return locations_[uniform]; }
    // The texture unit of a sampler's row.
    GLuint Unit(std::size_t sampler) const {
        return static_cast<GLuint>(std::max(units_[sampler], 0));
    }
    // The texture on the unit of the sampler's row, until the binding goes.
    [[nodiscard]] ffgl::ScopedTextureBinding Bind(std::size_t sampler, GLuint texture) const {
        return {Unit(sampler), texture};
    }

private:
    ffgl::Program program_;
    std::array<GLint, N> locations_{};
    std::array<GLint, N> units_{};
};

// A program compiled on first need. A failure latches, so a broken shader is
// reported once instead of being compiled again every frame; only the
// clean-up hook clears the latch.
template <std::size_t N>
struct LazyPassProgram {
    PassProgram<N> program;
    bool latch = false;

    bool Ensure(std::string_view pass, std::string_view fragment, const UniformRows<N>& rows) {
        if (program.Exists()) return true;
        if (latch) return false;
        latch = !program.Make(pass, fragment, rows);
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
