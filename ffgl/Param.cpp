#include "ffgl/Param.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ffgl/Protocol.h"

namespace ffgl {

std::unique_ptr<Param> Param::Range(std::string name, float defaultValue, float minimum,
                                    float maximum) {
    std::unique_ptr<Param> p(new Param);
    p->name_ = std::move(name);
    p->kind_ = Kind::Range;
    p->minimum_ = std::min(minimum, maximum);
    p->maximum_ = std::max(minimum, maximum);
    p->default_ = std::clamp(defaultValue, p->minimum_, p->maximum_);
    p->value_ = p->default_;
    return p;
}

std::unique_ptr<Param> Param::Option(std::string name, std::vector<std::string> labels,
                                     std::uint32_t defaultIndex) {
    std::unique_ptr<Param> p(new Param);
    p->name_ = std::move(name);
    p->kind_ = Kind::Option;
    p->labels_ = std::move(labels);
    if (defaultIndex >= p->labels_.size()) defaultIndex = 0;
    p->default_ = static_cast<float>(defaultIndex);
    p->value_ = p->default_;
    // Hosts ignore the range of options; report the index span for tools.
    p->minimum_ = 0.0f;
    p->maximum_ = p->labels_.empty() ? 0.0f : static_cast<float>(p->labels_.size() - 1);
    return p;
}

std::uint32_t Param::FFGLType() const {
    return kind_ == Kind::Option ? kTypeOption : kTypeStandard;
}

bool Param::SetValue(float value) {
    if (!std::isfinite(value)) return false;
    if (kind_ == Kind::Range) {
        value_ = std::clamp(value, minimum_, maximum_);
        return true;
    }
    // Hosts send the chosen element's value, which is its index. Anything that
    // does not name an option reads as the first one.
    const double rounded = std::round(static_cast<double>(value));
    value_ = (rounded >= 0.0 && rounded < static_cast<double>(labels_.size()))
                 ? static_cast<float>(rounded)
                 : 0.0f;
    return true;
}

std::string Param::ValueText() const {
    if (kind_ == Kind::Option) {
        const auto index = static_cast<std::size_t>(value_);
        return index < labels_.size() ? labels_[index] : std::string();
    }
    // Hosts show this text to their user beside the slider: it is neither
    // program text nor a file, so it follows the locale the host has set, as
    // the host's own numbers do (0,500 for a German user).
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(value_));
    return text;
}

}  // namespace ffgl
