// Reads one manifest, named by its repository-relative path, into what it says about its
// directory: the text comes from the caller's text source, the format reader is chosen by
// the file name, and some files mark a package by their name alone and are not read. A
// manifest that cannot be read or parsed is reported once per ProblemSet and left out.
// Logs to "vantel_zorvane.structure.manifest_reader".
#pragma once

#include <optional>
#include <string>

#include "vantel_zorvane/structure/manifest.h"

namespace vantel_zorvane::structure {

class ManifestReader {
 public:
  // Both are the caller's and must outlive the reader; `noted` only grows.
  ManifestReader(const TextSource& read_text, ProblemSet& noted) : read_text_(read_text), noted_(noted) {}

  // What the manifest at `path` says, or none when its file name is no manifest this
  // reader reads, the file is gone (logged at debug level unless `probe`), or it cannot be
  // read or parsed (reported once). Any failure of one manifest is contained here.
  std::optional<Manifest> read(const std::string& path, bool probe = false) const;

 private:
  void report(const std::string& path, const std::optional<std::string>& text, const std::exception& error) const;

  const TextSource& read_text_;
  ProblemSet& noted_;
};

}  // namespace vantel_zorvane::structure
