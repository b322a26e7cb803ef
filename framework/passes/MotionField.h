// The motion field on the field grid: where the picture changed, as a trail
// that fades with Motion_Decay.
#pragma once

#include "ffgl/GLResources.h"
#include "framework/FrameInfo.h"
#include "framework/passes/Pass.h"

namespace kivfx::passes {

class MotionField : public FieldGridUnit {
public:
    // On for an effect with the framework's motion analysis; off, the unit
    // makes nothing and needs nothing.
    void SetOn(bool on) { on_ = on; }
    bool On() const { return on_; }

    bool MakePrograms();
    // Both targets cleared: the trail starts empty.
    bool MakeTargets(int width, int height) override;
    bool TargetsExist() const override { return !on_ || pair_.Exist(); }
    void ReleasePrograms();
    void ReleaseTargets();

    void Run(const FrameInfo& info, const ffgl::ScreenQuad& quad);
    // A frame whose motion field nothing reads: the pass does not run. Its
    // history goes stale, so the next run starts as the first one after the
    // targets were made: an empty trail and kColdRuns cold runs, which see
    // no motion, instead of flagging all that changed while it rested.
    void Rest() { resting_ = true; }

    const ffgl::RenderTarget& Field() const { return pair_.Current(); }
    const TargetPair& Pair() const { return pair_; }

private:
    enum MotionUniform { kInput, kPrev, kMaxUV, kFieldTexel, kSens, kDecay, kWarm, kN };

    bool on_ = false;
    PassProgram<kN> program_;
    // No run before the first targets: a count of 0 until they are made.
    TargetPair pair_{{}, 0, 0};
    bool resting_ = false;
};

}  // namespace kivfx::passes
