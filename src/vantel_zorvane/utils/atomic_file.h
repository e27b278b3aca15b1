#pragma once

#include <filesystem>
#include <string_view>

namespace vantel_zorvane::utils {

// Replaces `path` whole with `text`: a temporary file in the same directory with `mode`,
// written, fsync'd, renamed over `path`, then the directory fsync'd. Missing parents are
// made (mode 0700; existing ones are left alone) when `make_parents`. The temporary's name
// starts with a dot and ends in random letters, so no reader of the directory takes it for
// an entry, and none is left on failure. Throws std::system_error.
void atomic_write_text(const std::filesystem::path& path, std::string_view text, bool make_parents = true,
                       int mode = 0600);

}  // namespace vantel_zorvane::utils
