// libFuzzer target over the analysis of one file. Each input that a project
// file could hold (well-formed UTF-8, so that reading it succeeds) is parsed
// as the parse cache parses it and, when that succeeds, analysed as the
// module "fuzz" at an absolute path, twice. Any text in, no crash, no hang
// and no FatalError out, and the analysis holds its invariants:
//   - the two analyses are equal;
//   - every location lies inside the text: its start is not after its end,
//     and each position names a line of the text and a character of that
//     line, its break included;
//   - each resolver is a function with a decorator location;
//   - a feature class's lines (its source before the dedent) are whole lines
//     of the text, the first of them at or above the decorator's line, and
//     the class name's and every field name's location lies on one of them;
//   - its dedented source has as many lines as the class, counted with the
//     three line breaks ("\n", "\r\n", a lone "\r"): each line is its line
//     of the class with its break and at most some leading white space
//     removed; every non-blank line loses the same run of spaces and tabs,
//     and no longer run is common to them all.
// The checks split lines and count characters on their own, not with the
// line breaks and counts of the code under test, and build a message only
// for a finding. A broken invariant is reported on standard error and
// aborts, which libFuzzer records as a crash with its input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fatal_error.h"
#include "tolva_ast/ast_types.h"
#include "tolva_ast/parser_cache_types.h"
#include "tolva_ast/type_parsing.h"
#include "tolva_utils/text.h"

namespace {

using tolva_ast::FeatureClassAST;
using tolva_ast::Location;
using tolva_ast::ParsedAstFile;
using tolva_ast::Position;

[[noreturn]] void finding(const std::string& what) {
  std::fprintf(stderr, "analysis_fuzzer: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string show(Position p) { return std::to_string(p.line) + ":" + std::to_string(p.character); }

std::string quoted(std::string_view text) {
  std::string out;
  tolva_utils::text::append_quoted(out, text);
  return out;
}

// What a location belongs to: words joined by spaces when reported.
using Label = std::initializer_list<std::string_view>;

std::string joined(Label label) {
  std::string out;
  for (const std::string_view word : label) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// A line of a text: [start, content_end) without its break, [start, end)
// with it.
struct Line {
  std::size_t start;
  std::size_t content_end;
  std::size_t end;
};

std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    const std::size_t end = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? i + 2 : i + 1;
    lines.push_back({start, i, end});
    start = end;
    i = end - 1;
  }
  // The last line: after the last break, possibly empty (a position may
  // stand at the very end of the text).
  lines.push_back({start, text.size(), text.size()});
  return lines;
}

std::size_t count_characters(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

class LocationChecker {
 public:
  LocationChecker(std::string_view text, const std::vector<Line>& lines) : lines_(lines) {
    const bool bom = text.starts_with("\xEF\xBB\xBF");
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const Line& line = lines[i];
      const std::size_t from = i == 0 && bom ? 3 : line.start;
      widths_.push_back(count_characters(text.substr(from, line.end - from)));
    }
  }

  // `key`: the location's key in a map, if any.
  void check(const Location& location, Label label, std::string_view key = {}) const {
    const Position start = location.range.start;
    const Position end = location.range.end;
    if (start.line > end.line || (start.line == end.line && start.character > end.character)) {
      finding(name(label, key) + ": its start " + show(start) + " lies after its end " + show(end));
    }
    check(start, label, key);
    check(end, label, key);
  }
  void check(const std::optional<Location>& location, Label label) const {
    if (location.has_value()) check(*location, label);
  }
  void check(const tolva_ast::LocationMap& map, Label label) const {
    for (const auto& [key, location] : map) check(location, label, key);
  }

 private:
  static std::string name(Label label, std::string_view key) {
    return key.empty() ? joined(label) : joined(label) + "[" + std::string(key) + "]";
  }

  void check(Position p, Label label, std::string_view key) const {
    if (p.line >= lines_.size() || p.character > widths_[p.line]) {
      finding(name(label, key) + ": position " + show(p) + " lies outside the text (" +
              std::to_string(lines_.size()) + " lines)");
    }
  }

  const std::vector<Line>& lines_;
  std::vector<std::size_t> widths_;  // the characters of each line, its break included
};

void check_locations(const ParsedAstFile& analysis, const LocationChecker& locations) {
  for (const tolva_ast::ResolverAST& f : analysis.functions) {
    const std::string_view name = f.resolver_name;
    locations.check(f.resolver_name_location, {"function", name, "name"});
    locations.check(f.decorator_location, {"function", name, "decorator"});
    locations.check(f.kwarg_names, {"function", name, "kwarg_names"});
    locations.check(f.kwargs, {"function", name, "kwargs"});
    for (const auto& [key, map] : f.kwarg_dict_key_names) {
      locations.check(map, {"function", name, "kwarg_dict_key_names", key});
    }
    for (const auto& [key, map] : f.kwarg_dict_values) locations.check(map, {"function", name, "kwarg_dict_values", key});
    for (const auto& [arg_name, arg] : f.args) {
      locations.check(arg.arg_location, {"function", name, "arg", arg_name});
      locations.check(arg.annotation, {"function", name, "arg annotation", arg_name});
    }
    locations.check(f.return_annotation, {"function", name, "return_annotation"});
    locations.check(f.missing_return_annotation, {"function", name, "missing_return_annotation"});
    for (const Location& r : f.return_statements) locations.check(r, {"function", name, "return statement"});
    locations.check(f.body, {"function", name, "body"});
    locations.check(f.return_arg, {"function", name, "return_arg"});
  }
  for (const std::uint32_t i : analysis.resolvers) {
    if (i >= analysis.functions.size() || !analysis.functions[i].decorator_location.has_value()) {
      finding("resolver " + std::to_string(i) + " is not a decorated function");
    }
  }
  for (const FeatureClassAST& k : analysis.feature_classes) {
    const std::string_view name = k.class_name;
    locations.check(k.class_name_location, {"class", name, "name"});
    locations.check(k.class_definition_location, {"class", name, "definition"});
    locations.check(k.decorator_location, {"class", name, "decorator"});
    locations.check(k.kwarg_names, {"class", name, "kwarg_names"});
    locations.check(k.kwargs, {"class", name, "kwargs"});
    for (const auto& [field_name, field] : k.fields) {
      locations.check(field.field_name_location, {"class", name, "field", field_name});
      locations.check(field.annotation, {"class", name, "field annotation", field_name});
      locations.check(field.feature_call, {"class", name, "field call", field_name});
      locations.check(field.kwarg_names, {"class", name, "field kwarg_names", field_name});
      locations.check(field.kwargs, {"class", name, "field kwargs", field_name});
    }
  }
}

bool is_blank(std::string_view content) { return tolva_utils::text::trim_white_space(content).empty(); }

void check_source(const FeatureClassAST& k, std::string_view text, const std::vector<Line>& lines) {
  const auto what = [&] { return "class " + k.class_name + " source"; };
  const std::string_view cut = k.source.lines();
  if (cut.empty()) finding(what() + " is empty");

  // Where the cut stands: at the start of a line at or above the
  // decorator's, ending with a line of the text.
  std::optional<std::size_t> first;
  for (std::size_t line = k.decorator_location.range.start.line + 1; line-- > 0;) {
    if (text.substr(lines[line].start).starts_with(cut)) {
      first = line;
      break;
    }
  }
  if (!first.has_value()) finding(what() + " " + quoted(cut) + " is not a run of lines at or above its decorator");
  const std::size_t cut_end = lines[*first].start + cut.size();
  std::size_t last = *first;
  while (lines[last].end < cut_end) ++last;
  if (lines[last].end != cut_end) finding(what() + " ends inside line " + std::to_string(last));
  const auto on_cut = [&](const Location& location, Label label) {
    if (location.range.start.line < *first || location.range.end.line > last) {
      finding(joined(label) + " " + show(location.range.start) + " lies outside its class's lines " + std::to_string(*first) +
              "-" + std::to_string(last));
    }
  };
  on_cut(k.class_name_location, {"class", k.class_name, "name"});
  for (const auto& [name, field] : k.fields) on_cut(field.field_name_location, {"field", name});

  // The dedent keeps every line.
  const std::string source = k.source.text();
  const std::vector<Line> cut_lines = split_lines(cut);
  const std::vector<Line> source_lines = split_lines(source);
  // Both texts end with a break or at the text's end: their last "line" is
  // the empty rest (or the class's last line when the file ends in it).
  if (source_lines.size() != cut_lines.size()) {
    finding(what() + " " + quoted(source) + " has " + std::to_string(source_lines.size()) + " lines, the class " +
            std::to_string(cut_lines.size()) + ": " + quoted(cut));
  }
  std::optional<std::size_t> removed;  // by every non-blank line
  std::optional<char> next;            // the byte after the removed run, when the same on every non-blank line
  bool next_differs = false;
  for (std::size_t i = 0; i < cut_lines.size(); ++i) {
    const std::string_view in_cut = cut.substr(cut_lines[i].start, cut_lines[i].end - cut_lines[i].start);
    const std::string_view in_source =
        std::string_view(source).substr(source_lines[i].start, source_lines[i].end - source_lines[i].start);
    const auto where = [&] {
      return what() + " line " + std::to_string(i) + " " + quoted(in_source) + " of " + quoted(in_cut);
    };
    if (!in_cut.ends_with(in_source)) finding(where() + ": not a suffix");
    const std::size_t content = cut_lines[i].content_end - cut_lines[i].start;
    const std::size_t dropped = in_cut.size() - in_source.size();
    if (dropped > content) finding(where() + ": its break is cut");
    if (is_blank(in_cut.substr(0, content))) continue;
    const std::string_view run = in_cut.substr(0, dropped);
    if (run.find_first_not_of(" \t") != std::string_view::npos) finding(where() + ": loses more than spaces and tabs");
    if (removed.has_value() && *removed != dropped) {
      finding(where() + ": loses " + std::to_string(dropped) + " bytes where another line loses " +
              std::to_string(*removed));
    }
    removed = dropped;
    const char after = in_cut[dropped];  // a non-blank line's content goes on after its indentation
    if (!next.has_value()) {
      next = after;
    } else if (*next != after) {
      next_differs = true;
    }
  }
  if (removed.has_value() && !next_differs && (*next == ' ' || *next == '\t')) {
    finding(what() + " keeps an indentation common to all its lines: " + quoted(source));
  }
}

void check(std::string_view text) {
  tolva::Result<tolva_ast::SharedParsedFileCache> parsed =
      tolva_ast::parse_file_for_cache("/fuzz/input.py", std::string(text));
  if (!parsed.has_value()) return;
  const ParsedAstFile analysis = tolva_ast::type_parsing::parse_ast_file_with_feature_module(*parsed.value(), "fuzz");
  const ParsedAstFile again = tolva_ast::type_parsing::parse_ast_file_with_feature_module(*parsed.value(), "fuzz");
  if (analysis.feature_classes != again.feature_classes || analysis.functions != again.functions ||
      analysis.resolvers != again.resolvers) {
    finding("two analyses of one file differ");
  }

  const std::vector<Line> lines = split_lines(text);
  check_locations(analysis, LocationChecker(text, lines));
  for (const FeatureClassAST& k : analysis.feature_classes) check_source(k, text, lines);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Reading a file refuses ill-formed UTF-8; the parser fuzzer covers it.
  if (!tolva_utils::text::is_valid_utf8(text)) return -1;
  try {
    check(text);
  } catch (const tolva::FatalError& error) {
    finding(std::string("FatalError: ") + error.message());
  }
  return 0;
}
