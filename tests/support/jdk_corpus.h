// Java code the tests never wrote: the packages java.util and java.util.concurrent of JDK
// 17's sources (Debian's openjdk-17-source) committed to a test's git repository, and the
// members a reader of the text finds declared there, as Java writes their names.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "support/git_fixture.h"
#include "vantel_zorvane/utils/process.h"

namespace vantel_zorvane::test_support {

inline const std::filesystem::path JDK_SOURCES = "/usr/lib/jvm/openjdk-17/lib/src.zip";

// Unpacks those sources (or the files `patterns` match) into the git repository at `repo`
// and commits them; false (and nothing added) when the JDK's sources are not installed.
inline bool add_jdk_sources(const std::filesystem::path& repo,
                            const std::vector<std::string>& patterns = {"java.base/java/util/*.java",
                                                                        "java.base/java/util/concurrent/*.java"}) {
  if (!std::filesystem::is_regular_file(JDK_SOURCES)) return false;
  // -W: a "*" stays inside one folder, so the subpackages stay out.
  std::vector<std::string> command = {"unzip", "-q", "-o", "-W", JDK_SOURCES.string()};
  command.insert(command.end(), patterns.begin(), patterns.end());
  command.insert(command.end(), {"-d", repo.string()});
  const auto unzipped = utils::run_process(command, {.timeout_s = 120.0});
  EXPECT_EQ(unzipped.exit_code, 0) << unzipped.stderr_bytes;
  if (unzipped.exit_code != 0) return false;
  git(repo, {"add", "-A"});
  git(repo, {"commit", "-qm", "jdk"});
  return true;
}

// A member as Java writes its name, and the file that declares it.
struct WrittenMember {
  std::string written;  // package.Type.member, or package.Type.Nested.member
  std::string path;     // repository path of the file
  std::string name;     // the member's own name
  std::string owner;    // the simple name of the type that declares it
};

// The methods the text of each file declares in its top-level types (four spaces in, the
// JDK's layout) and in the types nested one level in them (eight spaces in), read with
// patterns from the `package` line and the declarations alone; constructors left out.
inline std::vector<WrittenMember> written_members(const std::filesystem::path& repo) {
  static const std::regex package_line(R"(^package ([\w.]+);)");
  static const std::regex top_type(R"(^(?:public |abstract |final |sealed |non-sealed )*(?:class|interface|enum|record) (\w+))");
  const auto modifiers = std::string(R"((?:(?:public|protected|private|static|final|abstract|synchronized|native|default|strictfp) )*)");
  static const std::regex nested_type("^    " + modifiers + R"((?:class|interface|enum|record) (\w+))");
  // Exactly so far in: a letter or a type parameter list first, and no statement.
  const std::string method =
      R"((?=[A-Za-z<])(?!return |throw |new |else ))" + modifiers + R"((?:<[^>]*> )?[\w.<>\[\], ?]+ (\w+)\()";
  static const std::regex top_method("^    " + method);
  static const std::regex nested_method("^        " + method);
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(repo / "java.base")) {
    if (entry.is_regular_file() && entry.path().extension() == ".java") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<WrittenMember> members;
  for (const auto& file : files) {
    std::ifstream in(file);
    std::string package, type, nested, line;
    while (std::getline(in, line)) {
      std::smatch match;
      if (package.empty() && std::regex_search(line, match, package_line)) {
        package = match[1];
      } else if (std::regex_search(line, match, top_type)) {
        // A file may hold more than one top-level type.
        type = match[1];
        nested.clear();
      } else if (type.empty() || package.empty()) {
        continue;
      } else if (std::regex_search(line, match, nested_type)) {
        // A type whose body closes on its line holds no member lines.
        if (!line.ends_with("}")) nested = match[1];
      } else if (line.starts_with("    }")) {
        nested.clear();
      } else if (nested.empty() && std::regex_search(line, match, top_method) && match[1] != type) {
        members.push_back({package + "." + type + "." + std::string(match[1]),
                           std::filesystem::relative(file, repo).generic_string(), match[1], type});
      } else if (!nested.empty() && std::regex_search(line, match, nested_method) && match[1] != nested) {
        members.push_back({package + "." + type + "." + nested + "." + std::string(match[1]),
                           std::filesystem::relative(file, repo).generic_string(), match[1], nested});
      }
    }
  }
  return members;
}

}  // namespace vantel_zorvane::test_support
