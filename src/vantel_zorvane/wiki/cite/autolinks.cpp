#include "vantel_zorvane/wiki/cite/autolinks.h"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/regex.h"

namespace vantel_zorvane::wiki {

namespace {

// Name -> the index in the targets of the one page whose files give it, or none where the
// page being linked or a second page gives it too (the name then links nowhere).
using AutolinkModules = std::unordered_map<std::string, std::optional<std::size_t>>;

// A title that may be matched by name, with its pattern, compiled the first time the
// title's text shows up in a line.
struct AutolinkTitle {
  std::size_t target = 0;
  std::string text;  // the title as the pattern matches it
  std::optional<utils::Regex> pattern;
};

// The mention chosen in one pass over a line.
struct AutolinkMention {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string link;
  std::size_t target = 0;
};

// The part of a path after its last "/", or the whole path.
std::string_view autolink_file_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The pattern of a title: the title with every ASCII character other than a letter or
// digit written as \x{..}, so that no character of it has a meaning in the pattern, with
// no word character or hyphen right before or after it.
std::string autolink_title_pattern(std::string_view title) {
  std::string pattern = R"((?<![\w-]))";
  for (const char32_t c : utils::to_code_points(title)) {
    const bool plain = c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (plain) {
      utils::append_code_point(pattern, c);
    } else {
      pattern += fmt::format("\\x{{{:x}}}", static_cast<std::uint32_t>(c));
    }
  }
  pattern += R"((?![\w-]))";
  return pattern;
}

AutolinkModules autolink_module_index(const std::vector<LinkTarget>& targets, std::string_view self_id) {
  AutolinkModules index;
  std::unordered_map<std::string, std::size_t> file_names;
  const auto add = [&index](const std::string& name, std::optional<std::size_t> own) {
    const auto [it, inserted] = index.try_emplace(name, own);
    if (!inserted && it->second != own) it->second = std::nullopt;
  };
  const auto own_of = [&](std::size_t i) {
    return targets[i].page_id == self_id ? std::nullopt : std::optional<std::size_t>(i);
  };
  for (std::size_t i = 0; i < targets.size(); ++i) {
    for (const std::string& path : targets[i].files) {
      for (const std::string& name : module_names(path)) add(name, own_of(i));
      ++file_names[std::string(autolink_file_name(path))];
    }
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    for (const std::string& path : targets[i].files) {
      const std::string file_name(autolink_file_name(path));
      if (file_names[file_name] == 1 && file_name.find('.') != std::string::npos) add(file_name, own_of(i));
    }
  }
  return index;
}

// The page a backticked token names: the token itself when it is a known name, else, for
// a token without "/" or blank, its longest known prefix of two or more dotted parts.
std::optional<std::size_t> autolink_module_target(std::string_view token, const AutolinkModules& modules) {
  if (const auto it = modules.find(std::string(token)); it != modules.end()) return it->second;
  if (token.find('/') != std::string_view::npos || token.find(' ') != std::string_view::npos) return std::nullopt;
  const std::vector<std::string> parts = utils::split(token, ".");
  for (std::size_t count = parts.size() - 1; count >= 2; --count) {
    std::string prefix = parts[0];
    for (std::size_t i = 1; i < count; ++i) prefix += "." + parts[i];
    if (const auto it = modules.find(prefix); it != modules.end()) return it->second;
  }
  return std::nullopt;
}

// Whether byte `pos` lies inside one of the sorted, disjoint spans.
bool autolink_in_span(const std::vector<ProtectedSpan>& spans, std::size_t pos) {
  const auto after = std::upper_bound(spans.begin(), spans.end(), pos,
                                      [](std::size_t p, const ProtectedSpan& span) { return p < span.start; });
  return after != spans.begin() && pos < std::prev(after)->end;
}

// The first occurrence of a title in `line` outside the protected spans.
std::optional<utils::MatchSpan> autolink_find_title(AutolinkTitle& title, std::string_view line,
                                                    const std::vector<ProtectedSpan>& spans) {
  // Every match starts with the title's text, so a line without it needs no pattern.
  std::size_t pos = line.find(title.text);
  if (pos == std::string_view::npos) return std::nullopt;
  if (!title.pattern) title.pattern.emplace(autolink_title_pattern(title.text));
  while (pos <= line.size()) {
    const std::optional<utils::RegexMatch> match = title.pattern->search(line, pos);
    if (!match) return std::nullopt;
    const utils::MatchSpan span = *match->span();
    if (!autolink_in_span(spans, span.start)) return span;
    pos = span.end;
  }
  return std::nullopt;
}

std::string autolink_line(std::string line, const std::vector<LinkTarget>& targets, std::vector<AutolinkTitle>& titles,
                          const AutolinkModules& modules, std::set<std::string>& linked) {
  while (true) {
    const std::vector<ProtectedSpan> spans = protected_spans(line);
    std::optional<AutolinkMention> best;
    for (const ProtectedSpan& span : spans) {
      const std::string_view code = std::string_view(line).substr(span.start, span.end - span.start);
      if (code.size() < 2 || code.front() != '`' || code.back() != '`') continue;
      const std::optional<std::size_t> target = autolink_module_target(utils::strip(code, "`"), modules);
      if (!target || linked.contains(targets[*target].page_id)) continue;
      best = AutolinkMention{span.start, span.end, fmt::format("[{}]({})", code, targets[*target].href()), *target};
      break;
    }
    for (AutolinkTitle& title : titles) {
      if (linked.contains(targets[title.target].page_id)) continue;
      const std::optional<utils::MatchSpan> found = autolink_find_title(title, line, spans);
      if (!found || (best && found->start >= best->start)) continue;
      best = AutolinkMention{found->start, found->end,
                             fmt::format("[{}]({})", line.substr(found->start, found->end - found->start),
                                         targets[title.target].href()),
                             title.target};
    }
    if (!best) return line;
    line.replace(best->start, best->end - best->start, best->link);
    linked.insert(targets[best->target].page_id);
  }
}

}  // namespace

std::vector<std::string> module_names(std::string_view path) {
  std::vector<std::string> names{std::string(path)};
  if (path.starts_with("src/")) names.emplace_back(path.substr(4));
  const std::string_view file_name = autolink_file_name(path);
  const std::size_t dot = file_name.rfind('.');
  std::string dotted(dot == std::string_view::npos ? path : path.substr(0, path.size() - (file_name.size() - dot)));
  std::replace(dotted.begin(), dotted.end(), '/', '.');
  if (dotted.ends_with(".__init__")) dotted.resize(dotted.size() - 9);
  names.push_back(dotted);
  if (dotted.starts_with("src.")) names.push_back(dotted.substr(4));
  return names;
}

std::string autolink(std::string_view body, const std::vector<LinkTarget>& targets, std::string_view self_id) {
  const bool has_other = std::any_of(targets.begin(), targets.end(),
                                     [self_id](const LinkTarget& target) { return target.page_id != self_id; });
  if (!has_other || body.empty()) return std::string(body);

  std::set<std::string> linked;
  for (const std::string& target : page_links(body)) {
    std::string_view page = target;
    if (page.ends_with(".md")) page.remove_suffix(3);
    linked.emplace(autolink_file_name(page));
  }

  std::vector<std::size_t> by_length;
  std::vector<std::size_t> lengths(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    lengths[i] = utils::code_point_length(targets[i].title);
    if (targets[i].page_id != self_id && lengths[i] >= MIN_TITLE_LINK && lengths[i] <= AUTOLINK_MAX_TITLE_LENGTH) {
      by_length.push_back(i);
    }
  }
  std::stable_sort(by_length.begin(), by_length.end(),
                   [&lengths](std::size_t a, std::size_t b) { return lengths[a] > lengths[b]; });
  std::vector<AutolinkTitle> titles;
  for (const std::size_t i : by_length) {
    // Text that is not UTF-8 is matched as its decoded form, as the pattern reads it.
    titles.push_back(AutolinkTitle{i, utils::decode_utf8_replace(targets[i].title), std::nullopt});
  }
  const AutolinkModules modules = autolink_module_index(targets, self_id);

  std::vector<std::string> lines = utils::split(body, "\n");
  bool fenced = false;
  for (std::string& line : lines) {
    if (is_fence_line(line)) {
      fenced = !fenced;
      continue;
    }
    if (fenced || utils::strip(line).empty() || is_heading_line(line)) continue;
    if (utils::code_point_length(line) > AUTOLINK_MAX_LINE_LENGTH) continue;
    line = autolink_line(std::move(line), targets, titles, modules, linked);
  }
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

}  // namespace vantel_zorvane::wiki
