#pragma once

#include <filesystem>
#include <string_view>

#include <sys/types.h>

namespace kr {

// Replaces `file` with `content` so that readers see either the old or the
// new file, never a part, also after a crash or on a full disk: a temporary
// file in the same folder is written, synced and renamed over it. Creates
// missing parent folders. On failure the old file
// stays and the temporary file is removed.
bool writeFileAtomically(const std::filesystem::path& file, std::string_view content,
                         mode_t mode = 0644);

}  // namespace kr
