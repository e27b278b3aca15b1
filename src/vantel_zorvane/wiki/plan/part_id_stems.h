// The id stems of the parts of a split unit: a part's subpackage, else the first name of its
// label in page-id form, told apart where parts share one. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantel_zorvane::wiki {

// The least share of a part's files its subpackage must hold.
inline constexpr double SUBPACKAGE_SHARE = 0.4;

// The slug of the label's text before its first " and " ("alpha and bravo" gives "alpha").
std::string part_slug(std::string_view label);

// The slug of the first directory below the root that holds the most of the files, when it
// holds at least SUBPACKAGE_SHARE of them; else "".
std::string subpackage(const std::vector<std::string>& files, std::string_view root);

// One id stem per (label, files) part, in the parts' order.
std::vector<std::string> part_id_stems(const std::vector<std::pair<std::string, std::vector<std::string>>>& parts,
                                       std::string_view root);

}  // namespace vantel_zorvane::wiki
