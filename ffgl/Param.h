// Host parameters: range parameters, whose value travels in its own units, and
// option parameters, whose value is the chosen option's index.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ffgl {

class Param {
public:
    enum class Kind { Range, Option };

    static std::unique_ptr<Param> Range(std::string name, float defaultValue, float minimum,
                                        float maximum);
    static std::unique_ptr<Param> Option(std::string name, std::vector<std::string> labels,
                                         std::uint32_t defaultIndex);

    const std::string& Name() const { return name_; }
    const std::string& DisplayName() const { return displayName_; }
    void SetDisplayName(std::string displayName) { displayName_ = std::move(displayName); }
    Kind GetKind() const { return kind_; }
    std::uint32_t FFGLType() const;
    float Minimum() const { return minimum_; }
    float Maximum() const { return maximum_; }
    float Default() const { return default_; }
    const std::vector<std::string>& Labels() const { return labels_; }

    // The value in the parameter's own units; for options the index.
    float Value() const { return value_; }

    // Takes a value from the host. Non-finite values are ignored (false). A
    // range value is clamped into its range. An option value is rounded to
    // the nearest index; one beyond the list reads as the first option.
    bool SetValue(float value);
    void Reset() { value_ = default_; }

    // The current value as the host shows it: the option's label, or the
    // number.
    std::string ValueText() const;

private:
    Param() = default;
    std::string name_;
    std::string displayName_;
    Kind kind_ = Kind::Range;
    float minimum_ = 0.0f;
    float maximum_ = 1.0f;
    float default_ = 0.0f;
    float value_ = 0.0f;
    std::vector<std::string> labels_;
};

}  // namespace ffgl
