/*
 * Turns plugin parameter descriptions into text and back: it prints the table kivfx info shows,
 * resolves --set NAME=VALUE strings to an index and float, and reads and writes JSON presets. Both
 * --set and preset reading find a parameter through FindParameter (exact name first, then ignoring
 * case), and both pass plain numbers through the same CheckRange, so they accept and reject the
 * same numbers. Options travel as labels mapped through the parallel optionLabels and optionValues
 * lists, and switches travel as on/off or true/false. WritePreset is the reverse of ReadPreset,
 * and it writes to a temporary file before renaming it into place.
 */
#include "tools/kivfx/Parameters.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tools/kivfx/Common.h"

namespace kivfx::tool {
namespace {

using nlohmann::json;

// FF_TYPE_FILE: a text parameter that names a file.
constexpr std::uint32_t kTypeFile = 14;

// Text and file-naming parameters hold strings rather than floats, so they get no range, no
// numeric default and no settable value.
bool IsText(const ParameterDescription& p) {
    return p.type == ffgl::kTypeText || p.type == kTypeFile;
}

// Only 0, 1 and 2 have names; any other type is printed with its number so the table still shows
// something.
std::string TypeName(std::uint32_t type) {
    switch (type) {
        case 0:
            return "effect";
        case 1:
            return "source";
        case 2:
            return "mixer";
        default:
            return "unknown type " + std::to_string(type);
    }
}

// Text defaults are quoted so that in the Default column they stand apart from numbers and option
// labels.
std::string DefaultText(const ParameterDescription& p) {
    if (IsText(p)) return "\"" + p.defaultText + "\"";
    return DisplayValue(p, p.defaultValue);
}

// Ranges travel as floats: allow the rounding of a value typed at the limit.
bool CheckRange(const ParameterDescription& p, double value, const std::string& shown, float* out,
                std::string* error) {
    const std::string label = "parameter '" + p.name + "'";
    // The slack scales with the span but never drops below 1e-6. For a range 0..10 it is 1e-5, so
    // 10.000001 passes and is then clamped to 10. For a range 0..0.5 it stays 1e-6.
    const double slack =
        1e-6 * std::max(1.0, std::fabs(static_cast<double>(p.maximum - p.minimum)));
    if (value < p.minimum - slack || value > p.maximum + slack) {
        *error = "value " + shown + " is out of range for " + label + " [" +
                 FormatFloat(p.minimum) + ", " + FormatFloat(p.maximum) + "]";
        return false;
    }
    // The whole-number test uses the unclamped value, so 3.0 passes and 2.5 fails; the clamp below
    // then keeps any overshoot allowed by the slack from reaching the plugin.
    if (p.type == ffgl::kTypeInteger && value != std::round(value)) {
        *error = label + " takes whole numbers, got " + shown;
        return false;
    }
    *out = static_cast<float>(
        std::clamp(value, static_cast<double>(p.minimum), static_cast<double>(p.maximum)));
    return true;
}

std::string OptionList(const ParameterDescription& p) {
    std::string labels;
    for (std::size_t k = 0; k < p.optionLabels.size(); ++k)
        labels += (k > 0 ? ", " : "") + p.optionLabels[k];
    return labels;
}

// Each label is tried exactly and then ignoring case before the next label, so the first label in
// list order that matches either way wins. optionValues is read at the label's position, so it
// must be at least as long as optionLabels.
bool OptionByLabel(const ParameterDescription& p, const std::string& text, float* out) {
    for (std::size_t k = 0; k < p.optionLabels.size(); ++k) {
        if (p.optionLabels[k] == text || Lower(p.optionLabels[k]) == Lower(text)) {
            *out = p.optionValues[k];
            return true;
        }
    }
    return false;
}

// Names a JSON value's kind for error messages; anything that is not a boolean, number, string,
// null or array is reported as an object.
std::string JsonKind(const json& value) {
    if (value.is_boolean()) return "true/false";
    if (value.is_number()) return "a number";
    if (value.is_string()) return "text";
    if (value.is_null()) return "null";
    return value.is_array() ? "a list" : "an object";
}

// One preset entry into a value of the parameter's kind.
bool PresetValue(const ParameterDescription& p, const json& value, float* out, std::string* error) {
    const std::string where = "preset parameter '" + p.name + "'";
    // A preset takes an option only by its label, unlike --set, which also accepts an index.
    if (p.type == ffgl::kTypeOption) {
        if (value.is_string() && OptionByLabel(p, value.get<std::string>(), out)) return true;
        *error = where + " is an option: it takes one of the labels " + OptionList(p) + ", got " +
                 (value.is_string() ? "'" + value.get<std::string>() + "'" : JsonKind(value));
        return false;
    }
    // A switch needs JSON true or false; the number 1 is rejected with the message below.
    if (p.type == ffgl::kTypeBoolean) {
        if (value.is_boolean()) {
            *out = value.get<bool>() ? 1.0f : 0.0f;
            return true;
        }
        *error = where + " is a switch: it takes true or false, got " + JsonKind(value);
        return false;
    }
    if (!value.is_number()) {
        *error = where + " takes a number, got " + JsonKind(value);
        return false;
    }
    const double number = value.get<double>();
    // The comma expression adds the "preset: " prefix to CheckRange's message and still yields
    // false, so the caller gets one combined error.
    return CheckRange(p, number, value.dump(), out, error) || (*error = "preset: " + *error, false);
}

std::string PresetError(const std::string& path, const std::string& what) {
    return "the preset " + path + " " + what;
}

// The shortest decimal that reads back as the same float, so a saved 0.3f
// is 0.3 in the file and not 0.30000001192092896.
double ShortestDecimal(float value) {
    // Tries 6, 7 and then 8 significant digits and keeps the first that strtof reads back as the
    // same float. For 0.3f, "%.6g" gives "0.3", which reads back equal, so the double 0.3 is
    // returned. If none match, the widened float is returned with all its digits.
    for (int digits = 6; digits < 9; ++digits) {
        char buffer[32];
        std::snprintf(buffer, sizeof(buffer), "%.*g", digits, static_cast<double>(value));
        if (std::strtof(buffer, nullptr) == value) return std::strtod(buffer, nullptr);
    }
    return static_cast<double>(value);
}

}  // namespace

void PrintDescription(const std::string& path, const PluginDescription& d) {
    std::printf("File:         %s\n", path.c_str());
    std::printf("ID:           %s\n", d.uniqueId.c_str());
    std::printf("Name:         %s\n", d.name.c_str());
    std::printf("Type:         %s\n", TypeName(d.type).c_str());
    std::printf("FFGL API:     %u.%u\n", d.apiMajor, d.apiMinor);
    std::printf("Version:      %u.%u\n", d.pluginMajor, d.pluginMinor);
    std::printf("Inputs:       %u..%u\n", d.minInputs, d.maxInputs);
    if (!d.description.empty()) std::printf("Description:  %s\n", d.description.c_str());
    if (!d.about.empty()) std::printf("About:        %s\n", d.about.c_str());
    std::printf("Parameters:   %zu\n", d.parameters.size());
    // When display names were not queried, the line gives the instance error as the reason, or
    // "not asked for" if there was no error.
    if (!d.displayNamesQueried) {
        std::printf("              (display names not shown: %s)\n",
                    d.instanceError.empty() ? "not asked for" : d.instanceError.c_str());
    }
    // The widths start at the header lengths, 4 for "Name" and 12 for "Display name", and grow to
    // the longest entry so the columns line up.
    std::size_t nameWidth = 4, displayWidth = 12;
    for (const ParameterDescription& p : d.parameters) {
        nameWidth = std::max(nameWidth, p.name.size());
        displayWidth = std::max(displayWidth, p.displayName.size());
    }
    std::printf("  %3s  %-*s  %-*s  %-8s  %-17s  %s\n", "#", static_cast<int>(nameWidth), "Name",
                static_cast<int>(displayWidth), "Display name", "Kind", "Range", "Default");
    for (const ParameterDescription& p : d.parameters) {
        std::string range;
        // The range column shows an option count for options, off/on for switches and events, min
        // .. max for numbers, and nothing for text.
        if (p.type == ffgl::kTypeOption) {
            range = std::to_string(p.optionLabels.size()) + " options";
        } else if (p.type == ffgl::kTypeBoolean || p.type == ffgl::kTypeEvent) {
            range = "off/on";
        } else if (!IsText(p)) {
            range = FormatFloat(p.minimum) + " .. " + FormatFloat(p.maximum);
        }
        std::printf("  %3u  %-*s  %-*s  %-8s  %-17s  %s\n", p.index, static_cast<int>(nameWidth),
                    p.name.c_str(), static_cast<int>(displayWidth), p.displayName.c_str(),
                    headless::ParameterKindName(p.type).c_str(), range.c_str(),
                    DefaultText(p).c_str());
        if (p.type == ffgl::kTypeOption) {
            std::string labels;
            for (std::size_t k = 0; k < p.optionLabels.size(); ++k) {
                if (k > 0) labels += ", ";
                labels += std::to_string(k) + ": " + p.optionLabels[k];
                // An option's value is printed only when it differs from its position. Values 0,
                // 1, 2 print bare, but a value of 0.5 at position 1 prints "(value 0.5)".
                if (p.optionValues[k] != static_cast<float>(k))
                    labels += " (value " + FormatFloat(p.optionValues[k]) + ")";
            }
            std::printf("  %3s  %-*s  options: %s\n", "", static_cast<int>(nameWidth), "",
                        labels.c_str());
        }
    }
}

// The whole list is searched for an exact match before any case-insensitive match, so an exact
// match on a later parameter wins over a case-only match on an earlier one. Empty display names
// are skipped in both passes.
const ParameterDescription* FindParameter(const PluginDescription& d, const std::string& name) {
    for (const ParameterDescription& p : d.parameters) {
        if (p.name == name || (!p.displayName.empty() && p.displayName == name)) return &p;
    }
    const std::string lower = Lower(name);
    for (const ParameterDescription& p : d.parameters) {
        if (Lower(p.name) == lower || (!p.displayName.empty() && Lower(p.displayName) == lower))
            return &p;
    }
    return nullptr;
}

bool IsSettable(const ParameterDescription& p) {
    return !IsText(p) && p.type != ffgl::kTypeEvent;
}

// Option values are compared with exact float equality; a value that matches no entry falls
// through and is shown as a number.
std::string DisplayValue(const ParameterDescription& p, float value) {
    if (p.type == ffgl::kTypeOption) {
        for (std::size_t k = 0; k < p.optionValues.size(); ++k) {
            if (p.optionValues[k] == value) return p.optionLabels[k];
        }
    }
    // Switches and events read as on from 0.5 upward.
    if (p.type == ffgl::kTypeBoolean || p.type == ffgl::kTypeEvent)
        return value >= 0.5f ? "on" : "off";
    return FormatFloat(value);
}

bool ResolveSetting(const PluginDescription& d, const std::string& setting, ParameterValue* out,
                    std::string* error) {
    // The split is at the first '=', so the value itself may contain '='. A setting that begins
    // with '=' has no name and is rejected.
    const std::size_t equals = setting.find('=');
    if (equals == std::string::npos || equals == 0) {
        *error = "--set expects NAME=VALUE, got '" + setting + "'";
        return false;
    }
    const std::string name = setting.substr(0, equals);
    const std::string text = setting.substr(equals + 1);
    const ParameterDescription* p = FindParameter(d, name);
    if (p == nullptr) {
        *error = "unknown parameter '" + name + "' (kivfx info lists the parameters)";
        return false;
    }
    out->index = p->index;
    const std::string label = "parameter '" + p->name + "'";
    // The label is tried before the index. If an option's label is a digit string such as "1",
    // typing 1 selects that label rather than position 1.
    if (p->type == ffgl::kTypeOption) {
        if (OptionByLabel(*p, text, &out->value)) return true;
        int index = -1;
        if (ParseInt(text, &index) && index >= 0 &&
            index < static_cast<int>(p->optionValues.size())) {
            out->value = p->optionValues[static_cast<std::size_t>(index)];
            return true;
        }
        *error = "'" + text + "' is not an option of " + label + " (" + OptionList(*p) +
                 ", or an index 0.." +
                 std::to_string(p->optionLabels.size() > 0 ? p->optionLabels.size() - 1 : 0) + ")";
        return false;
    }
    // Events are accepted here even though IsSettable excludes them, so --set can fire an event
    // that a preset cannot hold.
    if (p->type == ffgl::kTypeBoolean || p->type == ffgl::kTypeEvent) {
        const std::string v = Lower(text);
        if (v == "1" || v == "on" || v == "true" || v == "yes") {
            out->value = 1.0f;
            return true;
        }
        if (v == "0" || v == "off" || v == "false" || v == "no") {
            out->value = 0.0f;
            return true;
        }
        *error = "'" + text + "' is not a value of " + label + " (on/off)";
        return false;
    }
    // Options and switches have already returned, so only text and file parameters reach this
    // rejection.
    if (IsText(*p)) {
        *error = label + " holds text, which the command line cannot set";
        return false;
    }
    double value = 0.0;
    if (!ParseDouble(text, &value)) {
        *error = "'" + text + "' is not a number (" + label + ")";
        return false;
    }
    return CheckRange(*p, value, text, &out->value, error);
}

bool ReadPreset(const std::string& path, const PluginDescription& d,
                std::vector<ParameterValue>* out, std::string* error) {
    std::ifstream file(path);
    if (!file) {
        *error = "cannot read the preset " + path;
        return false;
    }
    json document;
    try {
        document = json::parse(file);
    } catch (const json::exception& e) {
        *error = "the preset " + path + " is not valid JSON: " + e.what();
        return false;
    }
    const json* parameters = nullptr;
    if (document.is_object() && document.contains("parameters"))
        parameters = &document["parameters"];
    if (parameters == nullptr || !parameters->is_object()) {
        *error = "the preset " + path + " has no \"parameters\" object";
        return false;
    }
    // A preset saved for another plugin ID only draws a warning on stderr; its entries are still
    // matched by name against this plugin.
    if (document.contains("plugin") && document["plugin"].is_string() &&
        document["plugin"].get<std::string>() != d.uniqueId) {
        std::fprintf(stderr, "kivfx: warning: the preset %s was saved for plugin %s, not %s\n",
                     path.c_str(), document["plugin"].get<std::string>().c_str(),
                     d.uniqueId.c_str());
    }
    // Entries are appended to *out without clearing it first. If a later entry fails, the entries
    // already appended stay in *out while the function returns false.
    for (const auto& [name, value] : parameters->items()) {
        const ParameterDescription* p = FindParameter(d, name);
        if (p == nullptr) {
            *error = PresetError(path, "names an unknown parameter '" + name +
                                           "' (kivfx info lists the parameters)");
            return false;
        }
        if (!IsSettable(*p)) {
            *error = PresetError(
                path, "sets parameter '" + name + "', which holds no value a preset can keep");
            return false;
        }
        ParameterValue entry;
        entry.index = p->index;
        if (!PresetValue(*p, value, &entry.value, error)) {
            *error += " (in " + path + ")";
            return false;
        }
        out->push_back(entry);
    }
    return true;
}

// WritePreset fills the preset's parameters object.
bool WritePreset(const std::string& path, const PluginDescription& d,
                 const std::vector<ParameterValue>& values, std::string* error) {
    json parameters = json::object();
    for (const ParameterValue& v : values) {
        const auto it =
            std::find_if(d.parameters.begin(), d.parameters.end(),
                         [&](const ParameterDescription& p) { return p.index == v.index; });
        // Values whose index matches no parameter, or whose parameter is not settable, are dropped
        // silently. A repeated index overwrites the earlier entry under the same name.
        if (it == d.parameters.end() || !IsSettable(*it)) continue;
        // Options are saved by label, switches as JSON booleans, and everything else as the
        // shortest decimal that reads back as the same float.
        if (it->type == ffgl::kTypeOption) {
            parameters[it->name] = DisplayValue(*it, v.value);
        } else if (it->type == ffgl::kTypeBoolean) {
            parameters[it->name] = v.value >= 0.5f;
        } else {
            parameters[it->name] = ShortestDecimal(v.value);
        }
    }
    json document = {{"plugin", d.uniqueId}, {"name", d.name}, {"parameters", parameters}};
    // Written beside the target and renamed, so a failed write never leaves
    // half a preset under the real name.
    const std::string temporary = path + ".part";
    {
        // errno is cleared first so that a value left over from earlier calls is not reported as
        // the cause. If the stream fails without setting errno, the message gives no reason.
        errno = 0;
        std::ofstream file(temporary, std::ios::trunc);
        file << document.dump(2) << '\n';
        // The flush reports the stream's failure state, which includes a failed open of the
        // temporary file as well as a failed write.
        if (!file.flush()) {
            // The reason (permission denied, no space) as the system says it.
            *error = "cannot write the preset " + path +
                     (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
            std::remove(temporary.c_str());
            return false;
        }
    }
    // The temporary file is renamed onto the target only after a successful flush; if the rename
    // fails, the temporary file is removed and the system's reason is reported.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        *error = "cannot write the preset " + path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace kivfx::tool
