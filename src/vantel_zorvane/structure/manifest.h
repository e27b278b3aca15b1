// What one manifest says about the directory that holds it, the members a workspace
// manifest declares, the errors a manifest can fail with and the caller's bounded set of
// problems already reported. Shared by the manifest reader, its format readers and the
// unit detection.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace vantel_zorvane::structure {

// A member a workspace manifest declares: a glob or a path, relative to the manifest.
// Only a .NET solution gives it a name.
struct Member {
  std::string pattern;
  std::optional<std::string> name;

  bool operator==(const Member&) const = default;
};

// What one manifest says about the directory that holds it. A format reader sets only
// what its format says.
struct Manifest {
  bool package = false;                       // its directory is a package root
  std::optional<std::string> name;            // the name of its directory's unit
  std::vector<Member> members;                // workspace members, in the order written
  std::vector<std::string> excluded;          // member patterns it leaves out
  std::vector<std::string> python_packages;   // Python package directories it names
  std::vector<std::string> containers;        // layout directories whose subdirectories are modules
  std::string separator = "/";                // joins the package's name and a module's path

  bool operator==(const Manifest&) const = default;
};

// A manifest that cannot be read (the text source's failure) or that its format reader
// refuses (syntax, shape, a reader's own limit). The message says what was wrong.
class ManifestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A repository-relative path to that file's text; none when there is no such file. It may
// throw ManifestError (or any std::exception) for a file it cannot read.
using TextSource = std::function<std::optional<std::string>(const std::string& path)>;

// The keys of the manifest problems already reported, kept by the caller across
// detections so that a manifest that stays broken warns once. Bounded: past
// MAX_PROBLEMS keys the oldest is forgotten (it would warn once more). Not locked: one
// owner at a time.
class ProblemSet {
 public:
  static constexpr std::size_t MAX_PROBLEMS = 4096;

  bool contains(const std::string& key) const { return keys_.count(key) != 0; }
  // Adds the key; false when it was there already.
  bool add(const std::string& key) {
    if (!keys_.insert(key).second) return false;
    order_.push_back(key);
    while (order_.size() > MAX_PROBLEMS) {
      keys_.erase(order_.front());
      order_.pop_front();
    }
    return true;
  }
  std::size_t size() const { return keys_.size(); }

 private:
  std::unordered_set<std::string> keys_;
  std::deque<std::string> order_;
};

}  // namespace vantel_zorvane::structure
