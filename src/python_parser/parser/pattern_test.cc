/*
 * Tests the parser's handling of `match` statements and their patterns. Each check parses a text
 * with parse_unchecked in module mode, renders part of the tree as an s-expression, and compares
 * it and the recorded errors with expected strings. Parse keeps the source and its parse result
 * together. CaseParse wraps one case line in a fixed match statement, so pattern offsets are
 * reported relative to `case`, and expect_patterns runs tables of such lines. The remaining groups
 * compare results with a CPython interpreter, exercise the nesting limit on the main thread and on
 * a small-stack thread, feed random token sequences to the parser, check how `match` is chosen as
 * a soft keyword against the lexer's own tokens, and run standard-library files through an
 * interpreter oracle.
 */
#include "python_parser/parser/pattern.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "python_ast/dump.h"
#include "python_ast/walk.h"
#include "python_parser/parse.h"
#include "python_parser/parser/depth_guard.h"
#include "support/fatal_error.h"
#include "test_support/oracle.h"
#include "test_support/python_parser/syntax_printer.h"
#include "test_support/text.h"
#include "test_support/threads.h"


namespace python_parser {
namespace {

using python_ast::Expr;
using python_ast::Pattern;
using python_ast::TokenKind;
using test_support::run_on_thread;
using syntax_testing::sexpr;
using text_size::TextRange;

// ---- Fixtures ----

// A parsed text with everything the parse handed over.
struct Parse {
  // Members are initialized in declaration order, and `source` is declared before `parsed`, so
  // `source` already holds the moved-in text when parse_unchecked reads it. If the two fields were
  // swapped, the parser would read an unconstructed string.
  explicit Parse(std::string text) : source(std::move(text)), parsed(parse_unchecked(source, Mode::Module)) {}

  // The text is always parsed in Mode::Module, so the root node is cast to a module.
  const python_ast::ModModule& module() const { return parsed.syntax->cast<python_ast::ModModule>(); }
  // The first statement, which must be a match statement.
  const python_ast::StmtMatch& match() const {
    // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
    // reference.
    EXPECT_FALSE(module().body.empty());
    return module().body.front()->cast<python_ast::StmtMatch>();
  }

  // Owns the text that every range in `parsed` indexes into.
  std::string source;
  // Holds the syntax tree, the error list and the token stream, all of which are read by the tests
  // below.
  Parsed<python_ast::Mod> parsed;
};

// Every error as "text @start..end", offsets counted from `base`.
std::vector<std::string> errors_of(const Parse& parse, std::uint32_t base) {
  std::vector<std::string> out;
  for (const ParseError& error : parse.parsed.errors) {
    // Each entry is the error's display text, then " @", then the start and end relative to
    // `base`, with the end exclusive.
    out.push_back(error.error.display() + " @" + std::to_string(error.range.start().raw - base) + ".." +
                  std::to_string(error.range.end().raw - base));
  }
  return out;
}

// One case line under a match statement: "match x:\n    " + line + body.
// Offsets in the expectations count from the `case`.
constexpr std::uint32_t kCaseBase = 13;
// The prefix "match x:\n    " is 9 + 4 = 13 bytes, which is where kCaseBase comes from. Changing
// the prefix shifts every expected offset in the tables. The body `pass` is indented eight spaces
// so that the case always has its indented block.
std::string match_with_case(std::string_view case_line) {
  // A trailing newline ends the body, so no missing-newline error can be added to the errors under
  // test.
  return "match x:\n    " + std::string(case_line) + "\n        pass\n";
}

using test_support::repeat;

// Runs the snippets through CPython and this parser and fails on every
// difference; the test interpreter (TOLVA_TEST_PYTHON) is the peer, and the
// test skips without it (fails under CI).
#define TOLVA_EXPECT_SAME_AS_CPYTHON(sources)                                                                  \
  do {                                                                                                         \
    TOLVA_TEST_PYTHON_OR_SKIP(peer_python);                                                                    \
    auto differences = syntax_testing::snippet_differences_from_cpython(*peer_python, sources);                \
    if (!differences) GTEST_SKIP() << *peer_python << " cannot be run";                                      \
    for (const std::string& difference : *differences) ADD_FAILURE() << difference;                          \
  } while (false)

// The pattern of the first case, and its whole parse.
struct CaseParse {
  // The single argument is the case line alone, for example "case x:". The surrounding match
  // statement is added here.
  explicit CaseParse(std::string_view case_line) : parse(match_with_case(case_line)) {}
  const python_ast::MatchCase& first_case() const {
    // An empty case list is recorded as a failure, and front() is then reached anyway.
    EXPECT_FALSE(parse.match().cases.empty());
    return parse.match().cases.front();
  }
  // Renders the first case's pattern with offsets counted from `case`. For example, "case _:"
  // renders as "(As 5..6 - -)": the `_` occupies bytes 5..6 of the line.
  std::string pattern() const { return sexpr(first_case().pattern, kCaseBase); }
  std::vector<std::string> errors() const { return errors_of(parse, kCaseBase); }
  // Only the first error is compared in the tables. Later errors are covered by FullErrorLists.
  std::string first_error() const {
    std::vector<std::string> all = errors();
    // "-" is the sentinel for "no error", and it matches the third column of the PatternCase
    // tables.
    return all.empty() ? std::string("-") : all.front();
  }

  // Owns the whole parse; the references returned by first_case() point into it.
  Parse parse;
};

// A case line, the pattern it gives and its first error (offsets from the
// `case`; "-" for none).
struct PatternCase {
  // These string_views refer to string literals in the tables, so they stay valid for the whole
  // run.
  std::string_view line;
  std::string_view pattern;
  std::string_view first_error;
};

// Each line gets its own CaseParse, so an error in one case cannot leak into the next.
void expect_patterns(std::initializer_list<PatternCase> cases) {
  for (const PatternCase& c : cases) {
    // Labels any failure with the case line, because the table entries share a single EXPECT site.
    SCOPED_TRACE(std::string(c.line));
    CaseParse parse(c.line);
    EXPECT_EQ(parse.pattern(), c.pattern);
    EXPECT_EQ(parse.first_error(), c.first_error);
  }
}

// ---- Valid patterns ----

// The representation rules, spelled out: wildcard and capture as
// as-patterns, no node for a group, flat alternatives, "_" kept only where
// it is written as a name.
TEST(PatternTrees, RepresentationRules) {
  struct Case {
    std::string_view line;
    std::string_view pattern;
  };
  // Each entry must parse without error; the loop below checks its first error against "-".
  const Case cases[] = {
      {"case _:", "(As 5..6 - -)"},
      {"case x:", "(As 5..6 - x)"},
      {"case (x):", "(As 6..7 - x)"},
      {"case ((x)):", "(As 7..8 - x)"},
      {"case (x,):", "(Sequence 5..9 (As 6..7 - x))"},
      {"case ():", "(Sequence 5..7)"},
      {"case []:", "(Sequence 5..7)"},
      {"case [x]:", "(Sequence 5..8 (As 6..7 - x))"},
      {"case [*_]:", "(Sequence 5..9 (Star 6..8 -))"},
      {"case a, *b:", "(Sequence 5..10 (As 5..6 - a) (Star 8..10 b))"},
      {"case 1 | 2 | 3:", "(Or 5..14 (Value 5..6 (Constant 5..6)) (Value 9..10 (Constant 9..10)) "
                          "(Value 13..14 (Constant 13..14)))"},
      {"case x as _:", "(As 5..11 (As 5..6 - x) _)"},
      {"case {**_}:", "(Mapping 5..10 **_)"},
      {"case {1: a, **rest}:", "(Mapping 5..19 ((Constant 6..7) (As 9..10 - a)) **rest)"},
      {"case Point(1, y=2):", "(Class 5..18 (Name 5..10 Point Load) ( (Value 11..12 (Constant 11..12))) "
                              "(y=(Value 16..17 (Constant 16..17))))"},
      {"case None | True | False:", "(Or 5..24 (Singleton 5..9 None) (Singleton 12..16 True) (Singleton 19..24 False))"},
      {"case -1 - 2j:", "(Value 5..12 (BinOp 5..12 (UnaryOp 5..7 USub (Constant 6..7)) Sub (Constant 10..12)))"},
      {"case a.b.C:", "(Value 5..10 (Attribute 5..10 (Attribute 5..8 (Name 5..6 a Load) b Load) C Load))"},
      // Soft keywords are names in patterns.
      {"case match:", "(As 5..10 - match)"},
      {"case type.case:", "(Value 5..14 (Attribute 5..14 (Name 5..9 type Load) case Load))"},
      // f-strings are value patterns here (CPython refuses them later, in
      // its compiler).
      {"case f\"{x}\":", "(Value 5..11 (JoinedStr 5..11))"},
  };
  // Same check as expect_patterns, but with the error column fixed to none.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line));
    CaseParse parse(c.line);
    EXPECT_EQ(parse.pattern(), c.pattern);
    EXPECT_EQ(parse.first_error(), "-");
  }
}

TEST(PatternTrees, ClassPatternRecords) {
  // Offsets are indexed from `case`: `(` is at 10, `y` at 14, `2` at 16, the trailing `,` at 17
  // and `)` at 18.
  CaseParse parse("case Point(1, y=2,):");
  const auto& cls = parse.first_case().pattern->cast<python_ast::PatternClass>();
  // The arguments run from `(` to `)`; a keyword from its name to the end of
  // its pattern.
  EXPECT_EQ(cls.arguments.range, TextRange(kCaseBase + 10, kCaseBase + 19));
  // ASSERT guards the index that follows, so an empty keyword list stops the test instead of
  // reading out of range.
  ASSERT_EQ(cls.arguments.keywords.size(), 1u);
  EXPECT_EQ(cls.arguments.keywords[0].range, TextRange(kCaseBase + 14, kCaseBase + 17));
  EXPECT_EQ(cls.arguments.keywords[0].attribute.range, TextRange(kCaseBase + 14, kCaseBase + 15));
}

// Before `=`, `_` names the attribute `_` wherever CPython reads a keyword
// pattern: first among the arguments, or after another keyword. Directly
// after positional patterns CPython takes it as one more wildcard, which `=`
// cannot follow.
TEST(PatternTrees, UnderscoreKeywords) {
  // In rejected entries the attribute prints as '' while the keyword's pattern is still kept. The
  // error range points at the `_` (or at the parenthesized `_`).
  expect_patterns({
      {"case Point(_=1):", "(Class 5..15 (Name 5..10 Point Load) () (_=(Value 13..14 (Constant 13..14))))", "-"},
      {"case Point(_=_):", "(Class 5..15 (Name 5..10 Point Load) () (_=(As 13..14 - -)))", "-"},
      {"case Point(_=1,):", "(Class 5..16 (Name 5..10 Point Load) () (_=(Value 13..14 (Constant 13..14))))", "-"},
      {"case Point(a=1, _=2):",
       "(Class 5..20 (Name 5..10 Point Load) () (a=(Value 13..14 (Constant 13..14))) "
       "(_=(Value 18..19 (Constant 18..19))))",
       "-"},
      {"case Point(_=1, a=2):",
       "(Class 5..20 (Name 5..10 Point Load) () (_=(Value 13..14 (Constant 13..14))) "
       "(a=(Value 18..19 (Constant 18..19))))",
       "-"},
      {"case Point(x, a=1, _=2):",
       "(Class 5..23 (Name 5..10 Point Load) ( (As 11..12 - x)) (a=(Value 16..17 (Constant 16..17))) "
       "(_=(Value 21..22 (Constant 21..22))))",
       "-"},
      {"case Point(_=P(_=2)):",
       "(Class 5..20 (Name 5..10 Point Load) () (_=(Class 13..19 (Name 13..14 P Load) () "
       "(_=(Value 17..18 (Constant 17..18))))))",
       "-"},
      {"case m.P(_ = 1):",
       "(Class 5..15 (Attribute 5..8 (Name 5..6 m Load) P Load) () (_=(Value 13..14 (Constant 13..14))))", "-"},
      // Refused by CPython as well: `_` after positional patterns, or in
      // parentheses.
      {"case Point(x, _=1):", "(Class 5..18 (Name 5..10 Point Load) ( (As 11..12 - x)) (''=(Value 16..17 (Constant 16..17))))",
       "Expected an identifier for the keyword pattern @14..15"},
      {"case Point(_, _=1):", "(Class 5..18 (Name 5..10 Point Load) ( (As 11..12 - -)) (''=(Value 16..17 (Constant 16..17))))",
       "Expected an identifier for the keyword pattern @14..15"},
      {"case Point((_)=1):", "(Class 5..17 (Name 5..10 Point Load) () (''=(Value 15..16 (Constant 15..16))))",
       "Expected an identifier for the keyword pattern @12..13"},
  });
  // The attribute `_` is the identifier as written, range included.
  CaseParse parse("case Point(a=1, _ =2):");
  const auto& cls = parse.first_case().pattern->cast<python_ast::PatternClass>();
  ASSERT_EQ(cls.arguments.keywords.size(), 2u);
  // Checks the spelling stored for the identifier, so `_` survives as a real attribute name and
  // does not become a wildcard.
  EXPECT_EQ(cls.arguments.keywords[1].attribute.id.as_str(), "_");
  EXPECT_EQ(cls.arguments.keywords[1].attribute.range, TextRange(kCaseBase + 16, kCaseBase + 17));
  EXPECT_EQ(cls.arguments.keywords[1].range, TextRange(kCaseBase + 16, kCaseBase + 20));
}

TEST(PatternTrees, CasesGuardsAndBodies) {
  // "match x:\n" is bytes 0..9, so the first `case` starts at 13 and `y` at 23. The second case
  // line starts at 39, so its `case` is at 43. The final `pass` ends at 90, and that end is shared
  // by the match and the second case; the trailing newline is excluded.
  Parse parse("match x:\n    case 1 if y:\n        pass\n    case [a] if (b := a):\n        pass\n        pass\n");
  // The streamed message is evaluated only when the assertion fails, so front() runs only on a
  // non-empty list.
  ASSERT_TRUE(parse.parsed.errors.empty()) << parse.parsed.errors.front();
  const python_ast::StmtMatch& match = parse.match();
  EXPECT_EQ(match.range, TextRange(0, 90));
  ASSERT_EQ(match.cases.size(), 2u);
  // A case runs from `case` to the end of its body.
  EXPECT_EQ(match.cases[0].range, TextRange(13, 38));
  EXPECT_EQ(sexpr(match.cases[0].guard, 0), "(Name 23..24 y Load)");
  EXPECT_EQ(match.cases[0].body.size(), 1u);
  EXPECT_EQ(match.cases[1].range, TextRange(43, 90));
  // `:=` is allowed in a guard.
  EXPECT_EQ(sexpr(match.cases[1].guard, 0), "(NamedExpr 56..62 (Name 56..57 b Store) (Name 61..62 a Load))");
  EXPECT_EQ(match.cases[1].body.size(), 2u);
}

// Subjects are written directly after "match ", so with offsets from 0 every subject starts at 6.
TEST(PatternTrees, Subjects) {
  struct Case {
    std::string_view source;
    std::string_view subject;
    std::string_view first_error;
  };
  // A starred subject alone is built as Starred but reported. Starred inside a tuple is accepted.
  const Case cases[] = {
      {"match x:\n    case 1: pass\n", "(Name 6..7 x Load)", "-"},
      {"match x, *y:\n    case 1: pass\n", "(Tuple 6..11 (Name 6..7 x Load) (Starred 9..11 (Name 10..11 y Load) Load) Load)",
       "-"},
      {"match x,:\n    case 1: pass\n", "(Tuple 6..8 (Name 6..7 x Load) Load)", "-"},
      {"match (x, y):\n    case 1: pass\n", "(Tuple 6..12 (Name 7..8 x Load) (Name 10..11 y Load) Load)", "-"},
      {"match a := b:\n    case 1: pass\n", "(NamedExpr 6..12 (Name 6..7 a Store) (Name 11..12 b Load))", "-"},
      {"match *y:\n    case 1: pass\n", "(Starred 6..8 (Name 7..8 y Load) Load)",
       "Starred expression cannot be used here @6..8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source));
    // Braces avoid the most vexing parse with a temporary std::string argument.
    Parse parse{std::string(c.source)};
    EXPECT_EQ(sexpr(parse.match().subject, 0), c.subject);
    std::vector<std::string> errors = errors_of(parse, 0);
    // The same "-" sentinel as CaseParse::first_error.
    EXPECT_EQ(errors.empty() ? std::string("-") : errors.front(), c.first_error);
  }
}

// Every valid pattern form against CPython's own parser, ranges included.
TEST(PatternTrees, AgreeWithCPython) {
  // Every line is wrapped by match_with_case, so the CPython comparison sees the same texts as the
  // tables above.
  const std::string_view lines[] = {
      "case _:", "case x:", "case (x):", "case ((x)):", "case (x,):", "case ():", "case []:", "case [x]:",
      "case [x,]:", "case [*_]:", "case [*rest]:", "case a, b:", "case *a, b:", "case a, *b,:", "case (a, b):",
      "case [a, [b, (c, d)]]:", "case 1 | 2 | 3:", "case (1 | 2) | 3:", "case [1 | 2] as y:",
      "case (a as b) as c:", "case None:", "case True | False:", "case 0:", "case -1:", "case 1.5:",
      "case -1.5e3:", "case 2j:", "case -2j:", "case 1 + 2j:", "case -1 - 2j:", "case 0.5 + 1.5j:",
      "case 0xff | 0o7 | 0b1 | 1_000:", "case \"s\":", "case \"a\" \"b\":", "case b\"x\":",
      "case 'a' 'b' as c:", "case a.b:", "case a.b.C:", "case {}:", "case {1: a}:", "case {1: a, **rest}:",
      "case {**rest}:", "case {\"k\": v, -1: w, a.b: [c], None: d, True: e,}:", "case {-1j: x, 1 + 2j: y}:",
      "case {1: {2: {3: x}}}:", "case Point():", "case Point(1, y=2):", "case a.b.C(x, y=0, z=[_, *_]):",
      "case Point(x=Point(y=1), z=_):", "case C(a, b, c=1,):", "case int(x) | str(x):",
      "case {\"type\": \"move\", \"to\": [x, y]} | {\"kind\": Point(x=x)} if x > 0:",
      "case [Point(x=0, y=0), *rest] if rest:", "case match:", "case case:", "case type.x:",
      "case x if (y := 1):", "case x if y if z else w:", "case (\n        a,\n        b,\n    ):",
      "case [a,\n          b]:", "case ((a | b) as c, *_):", "case [[[[[[[[x]]]]]]]]:",
      "case C(C(C(C(x)))):", "case (1 | (2 | (3 | 4))):", "case {'é': été}:", "case Point(_=1):",
      "case Point(_=_, a=2,):", "case Point(x, a=1, _=[_, *_]):", "case a.P(_=P(_=2)) | Q(b=1, _=0):",
  };
  std::vector<std::string> sources;
  for (std::string_view line : lines) sources.push_back(match_with_case(line));
  // Extra subject forms go into a fixed case body, so only the subject differs from one source to
  // the next.
  for (std::string_view subject : {"x, *y", "x,", "(x, y)", "f(x)[0]", "a := b", "-x", "[*x]", "x if y else z"}) {
    sources.push_back("match " + std::string(subject) + ":\n    case 1:\n        pass\n");
  }
  // Skips when no peer interpreter is configured or when it cannot be run. Each reported
  // difference becomes a separate failure.
  TOLVA_EXPECT_SAME_AS_CPYTHON(sources);
}

// ---- Errors ----

// Each malformed pattern: the tree that recovery builds and the first error
// (text, then offsets from the `case`).
TEST(PatternErrors, TreesAndFirstErrors) {
  // The second column is the tree built after recovery, with Invalid names and '' identifiers
  // filling the gaps. The third column is the first recorded error only.
  expect_patterns({
      // Star patterns where they may not stand: still built.
      {"case *a:", "(Star 5..7 a)", "Star pattern cannot be used here @5..7"},
      {"case *_:", "(Star 5..7 -)", "Star pattern cannot be used here @5..7"},
      {"case *a | b:", "(Or 5..11 (Star 5..7 a) (As 10..11 - b))", "Star pattern cannot be used here @5..7"},
      {"case *a as b:", "(As 5..12 (Star 5..7 a) b)", "Star pattern cannot be used here @5..7"},
      {"case 1 | *x:", "(Or 5..11 (Value 5..6 (Constant 5..6)) (Star 9..11 x))", "Star pattern cannot be used here @9..11"},
      {"case {1: *x}:", "(Mapping 5..12 ((Constant 6..7) (Star 9..11 x)))", "Star pattern cannot be used here @9..11"},
      {"case Point(*x):", "(Class 5..14 (Name 5..10 Point Load) ( (Star 11..13 x)))",
       "Star pattern cannot be used here @11..13"},
      // Brackets and commas.
      {"case (a b):", "(As 6..7 - a)", "Expected `)`, found name @8..9"},
      {"case [a b]:", "(Sequence 5..10 (As 6..7 - a) (As 8..9 - b))", "Expected `,`, found name @8..9"},
      {"case (a, b c):", "(Sequence 5..13 (As 6..7 - a) (As 9..10 - b) (As 11..12 - c))",
       "Expected `,`, found name @11..12"},
      {"case [:", "(Sequence 5..7 (Value 6..6 (Name 6..6 '' Invalid)))", "Missing ']' @6..7"},
      {"case (:", "(Value 6..6 (Name 6..6 '' Invalid))", "Missing ')' @6..7"},
      // Literals.
      {"case +1:", "(Value 5..7 (UnaryOp 5..7 UAdd (Constant 6..7)))", "Unary '+' is not allowed as a literal pattern @5..7"},
      {"case ~1:", "(Value 4..4 (Name 4..4 '' Invalid))", "Expected a pattern @5..6"},
      {"case -x:", "(Value 5..7 (BinOp 5..7 (Name 4..4 '' Invalid) Sub (Name 6..7 x Store)))", "Expected a pattern @5..6"},
      {"case 1j + 2j:", "(Value 5..12 (BinOp 5..12 (Constant 5..7) Add (Constant 10..12)))",
       "Expected a real number in complex literal pattern @5..7"},
      {"case 1 + 2:", "(Value 5..10 (BinOp 5..10 (Constant 5..6) Add (Constant 9..10)))",
       "Expected an imaginary number in complex literal pattern @9..10"},
      {"case -1 + -2j:", "(Value 5..13 (BinOp 5..13 (UnaryOp 5..7 USub (Constant 6..7)) Add (UnaryOp 10..13 USub "
                         "(Constant 11..13))))",
       "Expected an imaginary number in complex literal pattern @10..13"},
      {"case x + 1j:", "(Value 5..11 (BinOp 5..11 (Name 5..6 x Store) Add (Constant 9..11)))",
       "Expected a real number in complex literal pattern @5..6"},
      {"case 1 + [x]:", "(Value 5..12 (BinOp 5..12 (Constant 5..6) Add (List 9..12 (Name 10..11 x Store) Store)))",
       "Expected an imaginary number in complex literal pattern @9..12"},
      // Class patterns.
      {"case Point(x=1, 2):", "(Class 5..18 (Name 5..10 Point Load) ( (Value 16..17 (Constant 16..17))) "
                              "(x=(Value 13..14 (Constant 13..14))))",
       "Positional patterns cannot follow keyword patterns @16..17"},
      {"case Point(a.b=1):", "(Class 5..17 (Name 5..10 Point Load) () (''=(Value 15..16 (Constant 15..16))))",
       "Expected an identifier for the keyword pattern @11..14"},
      {"case 1():", "(Class 5..8 (Constant 5..6) ())", "Invalid value for a class pattern @5..6"},
      {"case _():", "(Class 5..8 (Name 5..6 _ Store) ())", "Invalid value for a class pattern @5..6"},
      {"case [a](x):", "(Class 5..11 (List 5..8 (Name 6..7 a Store) Store) ( (As 9..10 - x)))",
       "Invalid value for a class pattern @5..8"},
      // Mapping patterns.
      {"case {**a, **b}:", "(Mapping 5..15 **b)", "Only one double star pattern is allowed @11..14"},
      {"case {**a, \"k\": 1}:", "(Mapping 5..18 ((Constant 11..14) (Value 16..17 (Constant 16..17))) **a)",
       "Pattern cannot follow a double star pattern @11..17"},
      {"case {x: 1}:", "(Mapping 5..11 ((Name 6..7 x Store) (Value 9..10 (Constant 9..10))))",
       "Invalid mapping pattern key @6..7"},
      {"case {*x: 1}:", "(Mapping 5..12 ((Starred 6..8 (Name 7..8 x Store) Store) (Value 10..11 (Constant 10..11))))",
       "Star pattern cannot be used here @6..8"},
      {"case {C(a, k=b): 1}:", "(Mapping 5..19 ((Call 6..15 (Name 6..7 C Load) ( (Name 8..9 a Store)) "
                               "(k=(Name 13..14 b Store))) (Value 17..18 (Constant 17..18))))",
       "Invalid mapping pattern key @6..15"},
      // Names, `as` and guards.
      {"case a.:", "(Value 5..7 (Attribute 5..7 (Name 5..6 a Load) '' Load))", "Expected an identifier @7..8"},
      {"case if:", "(As 5..7 - if)",
       "Expected an identifier, but found a keyword `if` that cannot be used here @5..7"},
      {"case 1 as 2:", "(As 5..9 (Value 5..6 (Constant 5..6)) '')", "Expected an identifier @10..11"},
      {"case x if:", "(As 5..6 - x)", "Expected an expression @9..10"},
      // Meaning is not checked: these are accepted as they stand.
      {"case [*a, *b]:", "(Sequence 5..13 (Star 6..8 a) (Star 10..12 b))", "-"},
      {"case x | y:", "(Or 5..10 (As 5..6 - x) (As 9..10 - y))", "-"},
      {"case {1: a, 1: b}:", "(Mapping 5..17 ((Constant 6..7) (As 9..10 - a)) ((Constant 12..13) (As 15..16 - b)))", "-"},
      {"case C(a=1, a=2):", "(Class 5..16 (Name 5..6 C Load) () (a=(Value 9..10 (Constant 9..10))) "
                            "(a=(Value 14..15 (Constant 14..15))))",
       "-"},
  });
}

// The whole error list of a few inputs, which pins the recording order.
TEST(PatternErrors, FullErrorLists) {
  // Compares the complete error vector, so both the count and the order of the errors matter.
  struct Case {
    std::string_view line;
    std::vector<std::string> errors;
  };
  // For "case -x:" all three errors are kept because they sit at distinct offsets (5, 4 and 6).
  // For "{*x: 1}" the second error would share offset 6 with the first and is dropped.
  const Case cases[] = {
      {"case -x:",
       {"Expected a pattern @5..6", "Expected a real number in complex literal pattern @4..4",
        "Expected an imaginary number in complex literal pattern @6..7"}},
      // The key error at the star's offset is dropped: one error per offset.
      {"case {*x: 1}:", {"Star pattern cannot be used here @6..8"}},
      {"case {**a, \"k\": 1, **b}:",
       {"Pattern cannot follow a double star pattern @11..17", "Only one double star pattern is allowed @19..22"}},
      {"case Point(1, _=1, 2, x=3, 4):",
       {"Expected an identifier for the keyword pattern @14..15", "Positional patterns cannot follow keyword patterns @19..20",
        "Positional patterns cannot follow keyword patterns @27..28"}},
      {"case [a b c]:", {"Expected `,`, found name @8..9", "Expected `,`, found name @10..11"}},
      {"case *a, *b | c as d:", {"Star pattern cannot be used here @9..11"}},
      {"case {x: 1} | *y:", {"Invalid mapping pattern key @6..7", "Star pattern cannot be used here @14..16"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line));
    // A temporary CaseParse is enough here, because errors() returns strings by value.
    EXPECT_EQ(CaseParse(c.line).errors(), c.errors);
  }
}

// `case [a b]:` must not pass as valid: the missing comma is reported even
// when the closer follows the second element at once, as it is everywhere
// else in the sequence.
TEST(PatternErrors, MissingCommaBeforeTheLastElementOfABracketedSequence) {
  struct Case {
    std::string_view line;
    std::vector<std::string> errors;
  };
  // Every line, valid or not, must still build a sequence pattern, and the loop checks that after
  // the errors.
  const Case cases[] = {
      {"case [a b]:", {"Expected `,`, found name @8..9"}},
      {"case [a [b]]:", {"Expected `,`, found `[` @8..9"}},
      {"case [a 1]:", {"Expected `,`, found int @8..9"}},
      {"case [a, b c]:", {"Expected `,`, found name @11..12"}},
      // A one-element sequence may end with a comma; an empty closer needs
      // nothing.
      {"case [a,]:", {}},
      {"case [a]:", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line));
    // The error list is compared whole, so a second, spurious error also fails the case.
    CaseParse parse(c.line);
    EXPECT_EQ(parse.errors(), c.errors);
    // Recovery must not drop the brackets: the result stays a sequence even when a comma is
    // missing.
    EXPECT_TRUE(parse.first_case().pattern->is<python_ast::PatternSequence>());
  }
}

TEST(PatternErrors, MatchBlocks) {
  struct Case {
    std::string_view source;
    std::size_t cases;
    std::vector<std::string> errors;
  };
  // The second column is the number of cases the match statement must still hold after recovery.
  const Case cases[] = {
      {"match x:\n    case 1: pass\n    case 2: pass\n", 2, {}},
      {"match x:\n    pass\n", 0, {"Expected `case` block @13..17"}},
      {"match x:\ncase 1:\n    pass\n", 1, {"Expected an indented block after `match` statement @9..13"}},
      {"match x:\n    case 1:\n    pass\n", 1, {"Expected an indented block after `case` block @25..29"}},
      // The missing newline and indent are one error at `case`, which then
      // starts the case.
      {"match x: case 1: pass\n", 1, {"Expected newline, found `case` @9..13"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source));
    Parse parse{std::string(c.source)};
    EXPECT_EQ(parse.match().cases.size(), c.cases);
    std::vector<std::string> errors = errors_of(parse, 0);
    // Only the leading errors are pinned. Any follow-on errors beyond the expected count are cut
    // off before the comparison.
    if (errors.size() > c.errors.size()) errors.resize(c.errors.size());
    EXPECT_EQ(errors, c.errors);
  }
}

// ---- Nesting ----

constexpr std::size_t kSmallStack = 256 * 1024;

// Well-formed patterns nested 100 000 deep: the one nesting error and
// nothing else, on the main thread and on a thread with a small stack.
TEST(PatternNesting, DeepPatternsFailCleanlyWithOneError) {
  // Deep enough that unchecked recursion would exhaust the stack, so each shape must stop at the
  // depth guard instead.
  constexpr std::size_t kDepth = 100000;
  // Each pair is wrapped around `x` kDepth times. For example, two levels of "(a, " give "case (a,
  // (a, x)):". Each shape recurses through a different kind of pattern.
  const std::pair<std::string_view, std::string_view> shapes[] = {
      {"[", "]"}, {"(", ")"}, {"(a, ", ")"}, {"[*a, ", "]"}, {"{1: ", "}"}, {"C(", ")"}, {"C(k=", ")"}, {"(a | ", ")"},
      {"(a as b, ", ")"},
  };
  for (const auto& [open, close] : shapes) {
    SCOPED_TRACE(std::string(open));
    // The line is balanced and otherwise well formed, so the nesting error is the only error that
    // may appear.
    std::string line = "case " + repeat(open, kDepth) + "x" + repeat(close, kDepth) + ":";
    // The lambda captures `line` by reference; it runs once on the main thread and once on a
    // thread with a 256 KiB stack.
    auto check = [&] {
      CaseParse parse(line);
      ASSERT_EQ(parse.parse.parsed.errors.size(), 1u) << parse.parse.parsed.errors.front();
      // The message constant comes from depth_guard.h, so the test follows that header's text.
      EXPECT_EQ(parse.parse.parsed.errors.front().error.display(), kNestingTooDeepMessage);
    };
    check();
    // Failures inside the lambda are checked on that thread; the small stack shows that the limit
    // is reached before the stack runs out.
    run_on_thread(kSmallStack, check);
  }
}

// Chains that recurse through the tails (complex literals) and through
// repeated signs record their own errors on the way; they still end.
TEST(PatternNesting, DeepTailChainsEnd) {
  constexpr std::size_t kDepth = 100000;
  // The three lines are a left-leaning chain of "1 + " ending in an imaginary literal, a run of
  // kDepth minus signs, and repeated call-like "C()(" openings. Each chain also records its own
  // literal or class errors along the way.
  for (const std::string& line : {"case " + repeat("1 + ", kDepth) + "1j:", "case " + repeat("-", kDepth) + "1:",
                                  "case " + repeat("C()(", kDepth) + ")" + ":"}) {
    auto check = [&] {
      CaseParse parse(line);
      const std::vector<ParseError>& errors = parse.parse.parsed.errors;
      // Only requires that the nesting error appears somewhere, because the other errors differ
      // from shape to shape.
      EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const ParseError& error) {
        return error.error.display() == kNestingTooDeepMessage;
      }));
    };
    check();
    run_on_thread(kSmallStack, check);
  }
}

TEST(PatternNesting, OrdinaryDepthParsesUnchanged) {
  // Far below the limit, so the nested brackets must parse with no error and without being cut
  // short.
  constexpr std::size_t kDepth = 150;
  CaseParse parse("case " + repeat("[", kDepth) + "x" + repeat("]", kDepth) + ":");
  EXPECT_EQ(parse.first_error(), "-");
  std::size_t depth = 0;
  // Follows the first element of each sequence. The walk stops at the capture `x`, which is not a
  // sequence, so the count equals the number of bracket pairs.
  for (const Pattern* pattern = parse.first_case().pattern; pattern->is<python_ast::PatternSequence>();
       pattern = pattern->cast<python_ast::PatternSequence>().patterns[0]) {
    ++depth;
  }
  EXPECT_EQ(depth, kDepth);
}

// A deep pattern converted to an expression (an invalid mapping key) converts
// in constant machine stack.
TEST(PatternNesting, DeepInvalidMappingKeyConverts) {
  // Deep enough to test how the pattern is converted to an expression, but shallow enough to stay
  // under the nesting limit on the main thread.
  constexpr std::size_t kDepth = 900;
  // `{` is at offset 5 and the key starts at 6. The 900 "C(" pairs take 1800 bytes, so `a` is at
  // 1806..1807, and the 900 closing parentheses end the key at 2707. This matches the error range
  // "@6..2707".
  std::string line = "case {" + repeat("C(", kDepth) + "a" + repeat(")", kDepth) + ": 1}:";
  CaseParse parse(line);
  EXPECT_EQ(parse.errors(), std::vector<std::string>{"Invalid mapping pattern key @6..2707"});
  const auto& mapping = parse.first_case().pattern->cast<python_ast::PatternMapping>();
  ASSERT_EQ(mapping.keys.size(), 1u);
  const Expr* key = mapping.keys[0];
  std::size_t depth = 0;
  // Each level of the converted key is a Call with exactly one positional argument. The loop stops
  // at the innermost name.
  while (const auto* call = key->as<python_ast::ExprCall>()) {
    ASSERT_EQ(call->arguments.args.size(), 1u);
    key = call->arguments.args[0];
    ++depth;
  }
  EXPECT_EQ(depth, kDepth);
  // The capture `a` becomes a Name in Store context, the same as the other invalid keys in the
  // error table.
  EXPECT_EQ(sexpr(key, kCaseBase), "(Name 1806..1807 a Store)");
  // On a small stack the parse may stop earlier, at the nesting limit; it
  // never fails otherwise.
  run_on_thread(kSmallStack, [&] {
    CaseParse small(line);
    ASSERT_FALSE(small.parse.parsed.errors.empty());
    std::string text = small.parse.parsed.errors.front().error.display();
    EXPECT_TRUE(text == "Invalid mapping pattern key" || text == kNestingTooDeepMessage) << text;
  });
}

// ---- Robustness ----

// Random case lines over the pattern tokens: no fatal error, no hang, and
// every range of the tree and of the errors lies inside the text (the dump
// checks the tree's).
TEST(PatternRobustness, RandomTokenSoupsParse) {
  // Mixes pattern tokens with keywords, newlines at several indents, a line continuation, a
  // comment, an unterminated quote and a stray `?`, so recovery is reached from many states.
  const std::string_view tokens[] = {
      "[", "]", "(", ")", "{", "}", "*", "**", "|", "as", ",", ":", "=", ".", "+", "-", "1", "2.5", "3j",
      "x", "_", "C", "\"s\"", "f\"{y}\"", "None", "True", "if", "case", "match", "\n", "\n    ", "\n        ",
      "lambda", "not", "~", "?", "\\\n", "#c\n", ";", ":=", "'",
  };
  // A fixed seed makes every run produce the same 4000 lines, so any failure can be reproduced.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(tokens) - 1);
  // Zero tokens is allowed, which gives "case " with nothing after it.
  std::uniform_int_distribution<int> length(0, 24);
  for (int iteration = 0; iteration < 4000; ++iteration) {
    std::string line = "case ";
    for (int i = length(random); i > 0; --i) {
      // Every token is followed by a space, so adjacent tokens never merge into a different token.
      line += tokens[pick(random)];
      line += ' ';
    }
    SCOPED_TRACE(line);
    try {
      // match_with_case appends `:` neither before nor after the soup, so most lines lack the case
      // colon and exercise that recovery too.
      Parse parse(match_with_case(line));
      (void)python_ast::dump_json(parse.module(), parse.source);
      for (const ParseError& error : parse.parsed.errors) {
        // Error ranges must end within the text. Only the end is checked, since a range that
        // starts after it would already be inverted.
        EXPECT_LE(error.range.end().raw, parse.source.size());
      }
    } catch (const tolva::FatalError& error) {
      ADD_FAILURE() << error.message();
    }
  }
}

// ---- `match` as a soft keyword ----

std::vector<python_ast::Token> lexer_tokens(std::string_view source) {
  // A fresh arena and lexer starting at offset 0, so the ranges match those of a parse of the same
  // text.
  python_ast::Arena arena;
  Lexer lexer(source, Mode::Module, text_size::TextOffset(0), arena);
  std::vector<python_ast::Token> tokens;
  // The EndOfFile token ends the loop without being stored.
  while (lexer.next_token() != TokenKind::EndOfFile) {
    tokens.push_back(python_ast::Token{lexer.current_range(), lexer.current_flags(), lexer.current_kind()});
  }
  return tokens;
}

std::vector<python_ast::Token> parsed_tokens(const Parse& parse) {
  // Copies the parser's recorded token stream into a vector so it can be compared with
  // lexer_tokens.
  return std::vector<python_ast::Token>(parse.parsed.tokens.begin(), parse.parsed.tokens.end());
}

// The dispatch decides by look-ahead, and speculates for `(`, `[`, `+`, `-`
// and `*`. A failed speculation leaves no trace: the tokens are the lexer's,
// and the errors are those of the same text with a plain name in place of
// `match`.
TEST(MatchSpeculation, DecisionTable) {
  struct Case {
    std::string_view source;
    python_ast::StmtKind statement;
    std::vector<std::string> errors;
  };
  using python_ast::StmtKind;
  // The first column is the expected kind of the first statement. Where `match` is taken as a
  // name, the errors must be those of an ordinary expression or assignment.
  const Case cases[] = {
      {"match x:\n    case 1: pass\n", StmtKind::Match, {}},
      {"match (a, b):\n    case 1: pass\n", StmtKind::Match, {}},
      {"match [a]:\n    case 1: pass\n", StmtKind::Match, {}},
      {"match -x:\n    case 1: pass\n", StmtKind::Match, {}},
      {"match +x:\n    case 1: pass\n", StmtKind::Match, {}},
      {"match *x:\n    case 1: pass\n", StmtKind::Match, {"Starred expression cannot be used here @6..8"}},
      {"match (x)\n    case 1: pass\n", StmtKind::Match, {"Expected `:`, found newline @9..10"}},
      {"match(x)\n", StmtKind::Expression, {}},
      {"match -x\n", StmtKind::Expression, {}},
      {"match * x\n", StmtKind::Expression, {}},
      {"match [0] = 2\n", StmtKind::Assignment, {}},
      {"match(a).b = 1\n", StmtKind::Assignment, {}},
      {"match (a, b): int\n", StmtKind::AnnotatedAssignment, {"Invalid annotated assignment target @0..12"}},
      {"match = 1\n", StmtKind::Assignment, {}},
      {"match.x\n", StmtKind::Expression, {}},
      {"match not in x\n", StmtKind::Expression, {}},
      {"match (a b) = 1\n", StmtKind::Assignment, {"Expected `,`, found name @9..10", "Invalid assignment target @0..11"}},
      {"match [a b].c\n", StmtKind::Expression, {"Expected `:`, found name @9..10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source));
    Parse parse{std::string(c.source)};
    ASSERT_FALSE(parse.module().body.empty());
    // Compares kind names rather than kinds, so a mismatch prints readable text.
    EXPECT_EQ(parse.module().body.front()->kind_name(), python_ast::kind_name(c.statement));
    std::vector<std::string> errors = errors_of(parse, 0);
    EXPECT_EQ(errors, c.errors);
    // After a rejected speculation the token stream must equal the lexer's plain pass, with no
    // duplicated or missing tokens.
    EXPECT_EQ(parsed_tokens(parse), lexer_tokens(c.source));
    if (c.statement != StmtKind::Match) {
      // "hatch" has the same five-byte length as "match", so every offset stays the same while the
      // soft keyword becomes an ordinary name. The two error lists must then be identical.
      std::string plain = "hatch" + std::string(c.source.substr(5));
      EXPECT_EQ(errors, errors_of(Parse(plain), 0));
    }
  }
}

// ---- The standard libraries ----

// The match and parenthesized with statements of one interpreter's standard
// library against that interpreter's own parser.
void compare_standard_library(std::string_view version) {
  // Skips when no oracle is configured for this interpreter version. Otherwise it supplies the
  // interpreter and its standard-library directory.
  TOLVA_ORACLE_OR_SKIP(oracle, version);
  const std::string& interpreter = oracle->python;
  std::filesystem::path lib = oracle->stdlib;
  std::error_code error;
  std::vector<std::string> paths;
  // The error_code overload reports an unreadable directory through `error` instead of throwing;
  // iteration then yields no entries.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(lib, error)) {
    // Only regular files ending in .py are scanned.
    if (entry.path().extension() != ".py" || !entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string line;
    // Scans each line with leading blanks removed and a leading "async " (six bytes) dropped,
    // looking for a line that starts with "match " and ends exactly with `:`, or one that starts
    // with "with (".
    while (std::getline(in, line)) {
      std::size_t first = line.find_first_not_of(" \t");
      if (first == std::string::npos) continue;
      std::string_view rest = std::string_view(line).substr(first);
      if (rest.starts_with("async ")) rest.remove_prefix(6);
      if ((rest.starts_with("match ") && rest.ends_with(":")) || rest.starts_with("with (")) {
        // The break adds each file at most once, at its first matching line.
        paths.push_back(entry.path().string());
        break;
      }
    }
  }
  // A library without any such statement fails here, since comparing an empty set would prove
  // nothing.
  ASSERT_FALSE(paths.empty());
  auto differences = syntax_testing::differences_from_cpython(interpreter, paths, syntax_testing::CPythonRefusal::Skip);
  // No value means the interpreter run itself failed, which is different from finding differences.
  ASSERT_TRUE(differences.has_value()) << interpreter << " failed";
  // Each difference is cut to its first 4000 characters to keep the failure output bounded.
  for (const std::string& difference : *differences) ADD_FAILURE() << difference.substr(0, 4000);
}

// One test per interpreter version, each driven by its own oracle.
TEST(MatchAndWithCorpus, Python311) { compare_standard_library("3.11"); }
TEST(MatchAndWithCorpus, Python312) { compare_standard_library("3.12"); }
TEST(MatchAndWithCorpus, Python313) { compare_standard_library("3.13"); }
}  // namespace
}  // namespace python_parser
