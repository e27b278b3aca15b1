// The labels of names in diagrams and groundings. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace vantel_zorvane::wiki {

// The short form of a name: backslashes read as "/", the part after the last "/", of that
// the part after the last "."; every character other than an ASCII letter, digit or "_"
// made "_"; "n" when nothing is left.
std::string short_name(std::string_view name);

}  // namespace vantel_zorvane::wiki
