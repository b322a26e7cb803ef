// Parameters by name: the plugin description kivfx info prints, --set
// NAME=VALUE, and presets (JSON files of values by parameter name).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "headless/PluginLoader.h"

namespace kivfx::tool {

struct ParameterValue {
    std::uint32_t index = 0;
    float value = 0.0f;
};

using headless::ParameterDescription;
using headless::PluginDescription;

void PrintDescription(const std::string& path, const PluginDescription& d);

// By name or display name, exact first, then ignoring case.
const ParameterDescription* FindParameter(const PluginDescription& d, const std::string& name);

// The parameters a person sets: ranges, whole numbers, options and
// switches. Text parameters and momentary events are not values to keep.
bool IsSettable(const ParameterDescription& p);

// "NAME=VALUE" from --set: options by label or index, switches on/off,
// ranges in their own units (checked against the range).
bool ResolveSetting(const PluginDescription& d, const std::string& setting, ParameterValue* out,
                    std::string* error);

// A value as a person reads it: an option's label, on/off, or the number.
std::string DisplayValue(const ParameterDescription& p, float value);

// A preset file: {"plugin": ID, "name": NAME, "parameters": {NAME: VALUE}}
// with numbers for ranges, labels for options and true/false for switches.
// Every entry must name a settable parameter and hold a value of its kind;
// the first that does not is the error, naming it.
bool ReadPreset(const std::string& path, const PluginDescription& d,
                std::vector<ParameterValue>* out, std::string* error);
// Writes the values in force (one per settable parameter, in index order).
bool WritePreset(const std::string& path, const PluginDescription& d,
                 const std::vector<ParameterValue>& values, std::string* error);

}  // namespace kivfx::tool
