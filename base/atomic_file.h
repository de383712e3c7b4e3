#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include <sys/types.h>

namespace kr {

// The file that `file` finally names: `file` itself unless it is a symbolic
// link, else the end of its chain of links (a relative link counts from the
// link's own folder). A missing `file` is named by itself. Nothing, with
// errno set, for a link whose chain ends at nothing (ENOENT), is too long
// (ELOOP) or cannot be read.
std::optional<std::filesystem::path> linkTarget(const std::filesystem::path& file);

// Replaces `file` with `content` so that readers see either the old or the
// new file, never a part, also after a crash or on a full disk: a temporary
// file in the same folder is written, synced and renamed over it. Creates
// missing parent folders. On failure the old file
// stays and the temporary file is removed.
//
// The result is true when the file was replaced; else `error` says why (an
// errno value), for a warning that names the cause.
struct [[nodiscard]] WriteResult {
  int error = 0;
  explicit operator bool() const { return error == 0; }
};
WriteResult writeFileAtomically(const std::filesystem::path& file, std::string_view content,
                                mode_t mode = 0644);

}  // namespace kr
