/*
 * Tests the analysis that turns one parsed Python file into records of its functions, resolvers
 * and feature classes, each carrying source locations. Most tests parse marked source through
 * `analyse`, which runs parse_file_for_cache and then parse_ast_file_with_feature_module with the
 * module "pkg.mod". They then compare record ranges against the ranges of the source's markers.
 * Later groups call the internal steps directly: comment metadata, comment text, dedenting, field
 * names, import names and file locations. The remaining groups cover generated files of many
 * entries, path-to-URI resolution, concurrent analysis of one parsed file, allocation bounds under
 * deep nesting, and agreement with a statement walk over standard library files.
 */
#include "tolva_ast/type_parsing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "source_file/line_index.h"
#include "test_support/oracle.h"
#include "test_support/tolva_ast/failing_allocation.h"
#include "test_support/tolva_ast/marked_source.h"
#include "tolva_ast/statement_visitor.h"
#include "tolva_ast/type_parsing_internal.h"

namespace tolva_ast::type_parsing {
namespace {

using testing::MarkedSource;

// Keeps the parsed file beside its records, so a test can also walk the parsed body and source, as
// the corpus and concurrency tests do.
struct Analysis {
  SharedParsedFileCache file;
  ParsedAstFile result;

  // Searches every function record, decorated or not, and returns the first whose name matches. On
  // a miss it adds a non-fatal failure and returns one shared default record, so the calling test
  // still gets a valid reference and can go on.
  const ResolverAST& function(std::string_view name) const {
    for (const ResolverAST& record : result.functions) {
      if (record.resolver_name == name) return record;
    }
    ADD_FAILURE() << "no function " << name;
    // Built once on first use and shared by every failed lookup; callers only read it.
    static const ResolverAST& kNone = *new ResolverAST();
    return kNone;
  }
  // Resolvers are reached by index through `result.resolver(i)` rather than iterated as records.
  // Any match by name gives true.
  bool is_resolver(std::string_view name) const {
    for (std::size_t i = 0; i < result.resolvers.size(); ++i) {
      if (result.resolver(i).resolver_name == name) return true;
    }
    return false;
  }
  // Returns nullptr on a miss without recording a failure; callers assert on the pointer
  // themselves.
  const FeatureClassAST* feature_class(std::string_view name) const {
    for (const FeatureClassAST& record : result.feature_classes) {
      if (record.class_name == name) return &record;
    }
    return nullptr;
  }
};

// The default path is absolute, so locations get a URI without depending on the working directory.
// If parsing fails, the expectation fails and an empty Analysis comes back, with a null file and
// no records.
Analysis analyse(std::string source, std::string path = "/p/pkg/mod.py") {
  tolva::Result<SharedParsedFileCache> parsed = parse_file_for_cache(std::move(path), std::move(source));
  EXPECT_TRUE(parsed.has_value()) << parsed.error();
  if (!parsed.has_value()) return {};
  // The file is stored first because the analysis reads through `*analysis.file`; the result is
  // filled in afterwards.
  Analysis analysis{parsed.value(), {}};
  analysis.result = parse_ast_file_with_feature_module(*analysis.file, "pkg.mod");
  return analysis;
}

// Analyses the marked source's text, the form the parser sees, while the marker ranges stay on
// `marked` for the comparisons.
Analysis analyse(const MarkedSource& marked) { return analyse(marked.text()); }

// Sorted, so the comparison does not depend on the map's own order, which follows first insertion
// (see ManyEntries).
std::vector<std::string> keys(const LocationMap& map) {
  std::vector<std::string> out;
  for (const auto& [key, value] : map) out.push_back(key);
  std::sort(out.begin(), out.end());
  return out;
}

// Names in record order, so the walk-order tests can compare whole vectors.
std::vector<std::string> function_names(const Analysis& analysis) {
  std::vector<std::string> out;
  for (const ResolverAST& record : analysis.result.functions) out.push_back(record.resolver_name);
  return out;
}

// ---------------------------------------------------------------------------
// Functions and resolvers

TEST(Functions, ParametersInDeclarationOrderWithTheirLocations) {
  // The parameter markers span the name through its annotation, and exclude any default. The `/`
  // separator is no parameter, and the header's colon comes after two spaces.
  const MarkedSource m(
      "def ‹name›f‹/name›(‹a›a‹/a›, /, ‹b›b: ‹bt›int‹/bt›‹/b› = 1, ‹c›*c‹/c›, ‹d›d‹/d›=2, "
      "‹e›**e: ‹et›\"str\"‹/et›‹/e›)  ‹colon›:\n    pass\n");
  const Analysis analysis = analyse(m);
  ASSERT_EQ(analysis.result.functions.size(), 1u);
  const ResolverAST& f = analysis.function("f");
  EXPECT_EQ(f.module, "pkg.mod");
  EXPECT_EQ(f.resolver_name_location.range, m.range("name"));
  // Positional-only, plain, variadic, keyword-only and double-star parameters all appear, in
  // declaration order.
  EXPECT_EQ(f.args_in_order, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  struct Expected {
    const char* name;
    const char* annotation;  // marker, or nullptr
  };
  for (const Expected& e : {Expected{"a", nullptr}, Expected{"b", "bt"}, Expected{"c", nullptr},
                            Expected{"d", nullptr}, Expected{"e", "et"}}) {
    // Looked up by name in the args map, which is separate from the ordered name list.
    const FunctionArgAST* arg = f.args.find(e.name);
    ASSERT_NE(arg, nullptr) << e.name;
    EXPECT_EQ(arg->arg_name, e.name);
    // The star belongs to a variadic; a default never does.
    EXPECT_EQ(arg->arg_location.range, m.range(e.name)) << e.name;
    if (e.annotation == nullptr) {
      EXPECT_EQ(arg->annotation, std::nullopt) << e.name;
    } else {
      ASSERT_TRUE(arg->annotation.has_value()) << e.name;
      EXPECT_EQ(arg->annotation->range, m.range(e.annotation)) << e.name;
    }
  }
  // With no `->`, there is no return annotation, and missing_return_annotation instead locates the
  // header's colon.
  EXPECT_EQ(f.return_annotation, std::nullopt);
  ASSERT_TRUE(f.missing_return_annotation.has_value());
  EXPECT_EQ(f.missing_return_annotation->range, m.range_at("colon", 1));
}

// The ordered list keeps both `x` entries, but the map holds one. That entry carries the second
// parameter's location, which is where the marker stands.
TEST(Functions, RepeatedParameterNamesKeepBothInOrderAndTheLastInTheMap) {
  // Not valid for CPython, but the parser takes it: analysis keeps both.
  const MarkedSource m("def f(x, ‹x›x‹/x›):\n    pass\n");
  const Analysis analysis = analyse(m);
  const ResolverAST& f = analysis.function("f");
  EXPECT_EQ(f.args_in_order, (std::vector<std::string>{"x", "x"}));
  ASSERT_EQ(f.args.size(), 1u);
  EXPECT_EQ(f.args.find("x")->arg_location.range, m.range("x"));
}

// Each case's `‹c›` marks the colon that ends the header. Spaces, a backslash continuation onto
// the next line, a `[T]` list and an indented method header must all resolve to it. In the method
// case, the colon inside the trailing comment must not be taken.
TEST(Functions, TheHeaderColon) {
  struct Case {
    const char* source;
  };
  // Spaces, a line continuation, type parameters, an empty parameter list.
  const Case cases[] = {
      {"def f(a, b)‹c›:\n    pass\n"},
      {"def f(a)   ‹c›: pass\n"},
      {"def f(a) \\\n  ‹c›:\n    pass\n"},
      {"def f[T](a: T)‹c›:\n    ...\n"},
      {"class K:\n    def m(self)‹c›:  # comment: not this\n        return 1\n"},
  };
  // Every case holds exactly one definition; the method case has no other function besides it.
  for (const Case& c : cases) {
    const MarkedSource m(c.source);
    const Analysis analysis = analyse(m);
    ASSERT_EQ(analysis.result.functions.size(), 1u) << c.source;
    const ResolverAST& f = analysis.result.functions.front();
    ASSERT_TRUE(f.missing_return_annotation.has_value()) << c.source;
    EXPECT_EQ(f.missing_return_annotation->range, m.range_at("c", 1)) << c.source;
  }

  // With an annotation, the return annotation spans the whole subscript expression, past the comma
  // inside its brackets, and no missing colon is reported.
  const MarkedSource annotated("def g() -> ‹r›dict[str, int]‹/r›:\n    pass\n");
  const Analysis analysis = analyse(annotated);
  const ResolverAST& g = analysis.function("g");
  ASSERT_TRUE(g.return_annotation.has_value());
  EXPECT_EQ(g.return_annotation->range, annotated.range("r"));
  EXPECT_EQ(g.missing_return_annotation, std::nullopt);
}

// return_statements gathers returns from every depth, including those of nested functions, methods
// of nested classes and `except` bodies. return_arg comes only from the first return among the
// function's own top-level statements. For `outer`, r1 sits inside `if`, so r5 is that first
// return and its value is `x + 1`; r6 is never read.
TEST(Functions, ReturnStatementsAtAnyDepthReturnArgFromTheOwnList) {
  const MarkedSource m(
      "def outer(x):\n"
      "    if x:\n"
      "        ‹r1›return 1‹/r1›\n"
      "    def inner():\n"
      "        ‹r2›return 2‹/r2›\n"
      "    class K:\n"
      "        def m(self):\n"
      "            ‹r3›return 3‹/r3›\n"
      "    try:\n"
      "        pass\n"
      "    except E:\n"
      "        ‹r4›return‹/r4›\n"
      "    ‹r5›return ‹v5›x + 1‹/v5›‹/r5›\n"
      "    ‹r6›return 6‹/r6›\n"
      "def bare():\n"
      "    ‹body›‹b1›return‹/b1›\n"
      "    ‹b2›return 7‹/b2›‹/body›\n"
      "def none():\n"
      "    while True:\n"
      "        ‹n1›return 8‹/n1›\n");
  const Analysis analysis = analyse(m);
  // Walk order is pre-order: `inner` and the method `m` of the nested class come right after
  // `outer`, before the next top-level definition.
  EXPECT_EQ(function_names(analysis), (std::vector<std::string>{"outer", "inner", "m", "bare", "none"}));

  const ResolverAST& outer = analysis.function("outer");
  // The ranges must match in source order, the returns of inner bodies included.
  std::vector<Range> ranges;
  for (const Location& location : outer.return_statements) ranges.push_back(location.range);
  EXPECT_EQ(ranges, (std::vector<Range>{m.range("r1"), m.range("r2"), m.range("r3"), m.range("r4"), m.range("r5"),
                                        m.range("r6")}));
  ASSERT_TRUE(outer.return_arg.has_value());
  EXPECT_EQ(outer.return_arg->range, m.range("v5"));

  // The first own return is bare: no value, and the next is not looked at.
  const ResolverAST& bare = analysis.function("bare");
  // The first own return is bare, so there is no value to record even though a later return has
  // one.
  EXPECT_EQ(bare.return_arg, std::nullopt);
  EXPECT_EQ(bare.return_statements.size(), 2u);
  // The body range starts at the first statement and ends at the end of the last, shown by the
  // `‹body›` marker.
  ASSERT_TRUE(bare.body.has_value());
  EXPECT_EQ(bare.body->range, m.range("body"));

  // A return only in a nested list is no return_arg.
  EXPECT_EQ(analysis.function("none").return_arg, std::nullopt);
  // The `return 8` inside `while` is still counted among the return statements, but it is not one
  // of the function's own top-level statements.
  EXPECT_EQ(analysis.function("none").return_statements.size(), 1u);
}

TEST(Functions, EveryDefinitionInWalkOrder) {
  // Definitions in class bodies, nested functions, both branches of `if`, `match` cases and `async
  // def` all give records. The lambda gives none.
  const Analysis analysis = analyse(
      "import tolva\n"
      "class A:\n"
      "    def method(self): pass\n"
      "def outer():\n"
      "    def nested(): pass\n"
      "if cond:\n"
      "    async def in_if(): pass\n"
      "else:\n"
      "    @tolva.online\n"
      "    def in_else(): pass\n"
      "match v:\n"
      "    case 1:\n"
      "        def in_case(): pass\n"
      "x = lambda: 0\n");
  // The method comes first because the class precedes `outer` in the file.
  EXPECT_EQ(function_names(analysis),
            (std::vector<std::string>{"method", "outer", "nested", "in_if", "in_else", "in_case"}));
  // The attribute form is never a resolver decorator.
  EXPECT_TRUE(analysis.result.resolvers.empty());
  // Without a resolver decorator, decorator_location stays empty even though the function is
  // decorated.
  EXPECT_EQ(analysis.function("in_else").decorator_location, std::nullopt);
}

TEST(Functions, NoDefinitionsNoRecords) {
  // An unused resolver import and an undecorated class produce no records of any kind.
  const Analysis analysis = analyse("from tolva import online\nx = 1\nclass C:\n    y = 2\n");
  EXPECT_TRUE(analysis.result.functions.empty());
  EXPECT_TRUE(analysis.result.resolvers.empty());
  EXPECT_TRUE(analysis.result.feature_classes.empty());
}

// The cases show which decorators make a resolver. The name must be bound by a top-level `from
// tolva import` or `from tolva.features import` of a resolver symbol, or be its `as` alias. It may
// stand bare or called once. Attribute forms, double calls, non-resolver symbols, other or
// relative modules, star imports and imports nested in `if` do not count.
TEST(Resolvers, DecoratorNamesFromTopLevelFromImports) {
  struct Case {
    const char* imports;
    const char* decorator;
    bool resolver;
  };
  const Case cases[] = {
      {"from tolva import online", "online", true},
      {"from tolva import offline", "offline()", true},
      {"from tolva.features import stream", "stream", true},
      {"from tolva.features import online as ol", "ol", true},
      {"from tolva.features import online as ol", "online", false},
      {"from tolva import online as ol, online", "online", true},
      {"import tolva", "tolva.online", false},
      {"from tolva import online", "tolva.online", false},
      {"from tolva import online", "online()()", false},
      {"from tolva import features", "features", false},
      {"from tolva.other import online", "online", false},
      {"from .tolva import online", "online", false},
      {"from tolva import *", "online", false},
      {"if True:\n    from tolva import online", "online", false},
      {"", "online", false},
  };
  for (const Case& c : cases) {
    // Builds the import line, then one decorator line, then a single function `r`.
    const std::string source = std::string(c.imports) + "\n@" + c.decorator + "\ndef r():\n    pass\n";
    const Analysis analysis = analyse(source);
    ASSERT_EQ(analysis.result.functions.size(), 1u) << source;
    EXPECT_EQ(analysis.is_resolver("r"), c.resolver) << source;
    // decorator_location is set exactly when the function is a resolver, in every case.
    EXPECT_EQ(analysis.function("r").decorator_location.has_value(), c.resolver) << source;
  }
}

TEST(Resolvers, DecoratorKeywordsAndDictMaps) {
  // Markers split each keyword into its name and value, and each dict entry into its key and
  // value. `none={c: 1}` has only a name key, `**more` and `**extra` are unpacks, and `'d' 'e'` is
  // an implicit concatenation.
  const MarkedSource m(
      "from tolva import online\n"
      "@‹dec›online(‹on›owner‹/on›=‹ov›5‹/ov›, ‹tn›tags‹/tn› = ‹tv›{‹ka›'a'‹/ka›: ‹va›1‹/va›, ‹kb›\"b\"‹/kb›: ‹vb›x‹/vb›,"
      " c: 3, 'd' 'e': 4, **more}‹/tv›, none={c: 1}, **extra)‹/dec›\n"
      "def r():\n"
      "    pass\n");
  const Analysis analysis = analyse(m);
  ASSERT_TRUE(analysis.is_resolver("r"));
  const ResolverAST& r = analysis.function("r");
  // The decorator range covers the whole expression after `@`, the call's arguments and
  // parentheses included.
  EXPECT_EQ(r.decorator_location->range, m.range("dec"));
  // `none` is recorded as a keyword, and `**extra` adds no name; sorting puts the three names in
  // alphabetical order.
  EXPECT_EQ(keys(r.kwarg_names), (std::vector<std::string>{"none", "owner", "tags"}));
  EXPECT_EQ(r.kwarg_names.find("owner")->range, m.range("on"));
  EXPECT_EQ(r.kwargs.find("owner")->range, m.range("ov"));
  EXPECT_EQ(r.kwarg_names.find("tags")->range, m.range("tn"));
  EXPECT_EQ(r.kwargs.find("tags")->range, m.range("tv"));
  // Only the single-part string keys; a dict without one adds nothing.
  ASSERT_EQ(r.kwarg_dict_key_names.size(), 1u);
  ASSERT_EQ(r.kwarg_dict_values.size(), 1u);
  const LocationMap& key_names = *r.kwarg_dict_key_names.find("tags");
  const LocationMap& values = *r.kwarg_dict_values.find("tags");
  // Within the `tags` dict only `a` and `b` are keys; the name key `c`, the concatenation and
  // `**more` are skipped.
  EXPECT_EQ(keys(key_names), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(key_names.find("a")->range, m.range("ka"));
  EXPECT_EQ(key_names.find("b")->range, m.range("kb"));
  EXPECT_EQ(values.find("a")->range, m.range("va"));
  EXPECT_EQ(values.find("b")->range, m.range("vb"));
}

TEST(Resolvers, TheFirstMatchingDecoratorWins) {
  // Decorators are checked top to bottom. `@other` matches no imported name, so the bare `@online`
  // is taken first, and the keywords of the later `@offline` call are never read.
  const MarkedSource m(
      "from tolva import online, offline\n"
      "@other(x=1)\n"
      "@‹d›online‹/d›\n"
      "@offline(owner='a')\n"
      "def r():\n"
      "    pass\n");
  const Analysis analysis = analyse(m);
  const ResolverAST& r = analysis.function("r");
  ASSERT_TRUE(r.decorator_location.has_value());
  EXPECT_EQ(r.decorator_location->range, m.range("d"));
  // A bare decorator has no call, so every keyword map stays empty.
  EXPECT_TRUE(r.kwarg_names.empty());
  EXPECT_TRUE(r.kwargs.empty());
  EXPECT_TRUE(r.kwarg_dict_key_names.empty());
  EXPECT_TRUE(r.kwarg_dict_values.empty());
}

TEST(Resolvers, KeywordNamesFoundInTheSourceOnly) {
  // "ｏｗｎｅｒ" (fullwidth) is normalised to "owner" by the lexer: the name is
  // not in the source text, so the keyword is left out of both maps.
  const MarkedSource m(
      "from tolva import online\n"
      "@online(\xEF\xBD\x8F\xEF\xBD\x97\xEF\xBD\x8E\xEF\xBD\x85\xEF\xBD\x92=1, ‹k›\xC3\xA9t\xC3\xA9‹/k›=‹v›2‹/v›)\n"
      "def r(): pass\n");
  // Only the second keyword is recorded, with its name range and value range from the markers.
  const Analysis analysis = analyse(m);
  const ResolverAST& r = analysis.function("r");
  EXPECT_EQ(keys(r.kwarg_names), (std::vector<std::string>{"\xC3\xA9t\xC3\xA9"}));
  EXPECT_EQ(r.kwarg_names.find("\xC3\xA9t\xC3\xA9")->range, m.range("k"));
  EXPECT_EQ(r.kwargs.find("\xC3\xA9t\xC3\xA9")->range, m.range("v"));
}

TEST(Resolvers, ANormalisedKeywordNameIsFoundWhereItsTextFirstStandsBeforeTheValue) {
  // The search covers the text from the keyword to its value, comments and
  // line breaks in between included; a partial match ("owne") is passed.
  const MarkedSource m(
      "from tolva import online\n"
      "@online(\xEF\xBD\x8F\xEF\xBD\x97\xEF\xBD\x8E\xEF\xBD\x85\xEF\xBD\x92  # owne‹k›owner‹/k›owner\n"
      "  = ‹v›1‹/v›)\n"
      "def r(): pass\n");
  // The first full occurrence of "owner" lies inside the comment, after the partial "owne", and it
  // is taken. The second "owner" right after it and the keyword's own spelling are not used.
  const Analysis analysis = analyse(m);
  const ResolverAST& r = analysis.function("r");
  EXPECT_EQ(keys(r.kwarg_names), (std::vector<std::string>{"owner"}));
  EXPECT_EQ(r.kwarg_names.find("owner")->range, m.range("k"));
  EXPECT_EQ(r.kwargs.find("owner")->range, m.range("v"));
}

TEST(Resolvers, PositionsCountCharactersAfterBomTabsAndNonAscii) {
  // CRLF breaks, a byte order mark, tab indentation and multi-byte characters together. The
  // expected ranges count each character as one column whatever its byte length, and the mark
  // itself takes no column.
  const MarkedSource m(
      "\xEF\xBB\xBF‹bom›from tolva import online\r\n"
      "# caf\xC3\xA9 \xF0\x9F\x98\x80\r\n"
      "class K\xC3\xA9:\r\n"
      "\tdef ‹n›\xC3\xA9t\xC3\xA9\xF0\x9D\x90\x80‹/n›(‹p›\xE6\x97\xA5‹/p›)‹c›:\r\n"
      "\t\t‹r›return ‹v›'\xE2\x82\xAC'‹/v›‹/r›\r\n");
  // The byte order mark takes no column, so the first marker sits at the origin.
  ASSERT_EQ(m.position("bom"), (Position{0, 0}));
  const Analysis analysis = analyse(m);
  ASSERT_EQ(analysis.result.functions.size(), 1u);
  const ResolverAST& f = analysis.result.functions.front();
  EXPECT_EQ(f.resolver_name_location.range, m.range("n"));
  EXPECT_EQ(f.resolver_name_location.range, (Range{{3, 5}, {3, 9}}));
  EXPECT_EQ(f.args.find("\xE6\x97\xA5")->arg_location.range, m.range("p"));
  EXPECT_EQ(f.missing_return_annotation->range, m.range_at("c", 1));
  EXPECT_EQ(f.return_statements.front().range, m.range("r"));
  EXPECT_EQ(f.return_arg->range, m.range("v"));
  // Two tabs and `return ` put the value at column 9; the literal, one character between two
  // quotes, ends at 12.
  EXPECT_EQ(f.return_arg->range, (Range{{4, 9}, {4, 12}}));
}

// ---------------------------------------------------------------------------
// Feature classes

TEST(FeatureClasses, TheDecoratorFromTolvaFeaturesOnly) {
  // Only the `features` symbol from `tolva.features` makes a feature class, whether by its own
  // name or by its alias, and whether bare or called. The same name imported from `tolva`,
  // attribute forms and other symbols do not.
  struct Case {
    const char* imports;
    const char* decorator;
    bool feature_class;
  };
  const Case cases[] = {
      {"from tolva.features import features", "features", true},
      {"from tolva.features import features", "features(name='n')", true},
      {"from tolva.features import features as fs", "fs", true},
      {"from tolva.features import features as fs", "features", false},
      {"from tolva import features", "features", false},
      {"import tolva.features", "tolva.features.features", false},
      {"from tolva.features import features", "tolva.features.features", false},
      {"from tolva.features import online", "online", false},
      {"from tolva.features import features", "other", false},
  };
  for (const Case& c : cases) {
    // Builds a class `C` with one annotated field under the decorator of each case.
    const std::string source = std::string(c.imports) + "\n@" + c.decorator + "\nclass C:\n    x: int\n";
    const Analysis analysis = analyse(source);
    EXPECT_EQ(analysis.result.feature_classes.size(), c.feature_class ? 1u : 0u) << source;
  }
}

TEST(FeatureClasses, Namespace) {
  // The namespace comes from a `name=` keyword only when its value is one plain string literal,
  // and it may be empty. An f-string, a concatenation, a name, an empty call or a bare decorator
  // all fall back to the class-derived name, which for `UserAccount` is `user_account`.
  struct Case {
    const char* decorator;
    const char* ns;
  };
  const Case cases[] = {
      {"features(name=\"fraud\")", "fraud"},
      {"features(name='')", ""},
      {"features(owner='x', name='first')", "first"},
      {"features(name=f\"fraud\")", "user_account"},
      {"features(name='a' 'b')", "user_account"},
      {"features(name=N)", "user_account"},
      {"features()", "user_account"},
      {"features", "user_account"},
  };
  for (const Case& c : cases) {
    const std::string source =
        std::string("from tolva.features import features\n@") + c.decorator + "\nclass UserAccount:\n    x: int\n";
    const Analysis analysis = analyse(source);
    ASSERT_EQ(analysis.result.feature_classes.size(), 1u) << source;
    EXPECT_EQ(analysis.result.feature_classes.front().namespace_, c.ns) << source;
  }
}

TEST(FeatureClasses, ClassLocationsAndDecoratorKeywords) {
  // The `‹line›` marker covers the `class` line from `class` to the end of its trailing comment,
  // without the line break.
  const MarkedSource m(
      "from tolva.features import features\n"
      "@‹dec›features(‹on›owner‹/on›=‹ov›'me'‹/ov›)‹/dec›\n"
      "‹line›class ‹name›Account‹/name›(Base):  # trailing‹/line›\n"
      "    x: int\n");
  const Analysis analysis = analyse(m);
  const FeatureClassAST* k = analysis.feature_class("Account");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->module, "pkg.mod");
  EXPECT_EQ(k->class_name_location.range, m.range("name"));
  // class_definition_location starts at `class`, not at the decorator, and ends at the line's end,
  // the comment included.
  EXPECT_EQ(k->class_definition_location.range, m.range("line"));
  EXPECT_EQ(k->decorator_location.range, m.range("dec"));
  EXPECT_EQ(keys(k->kwarg_names), (std::vector<std::string>{"owner"}));
  EXPECT_EQ(k->kwarg_names.find("owner")->range, m.range("on"));
  EXPECT_EQ(k->kwargs.find("owner")->range, m.range("ov"));
}

// The comment metadata of field `x` in a feature class whose body is `body`.
struct FieldComments {
  // Default-constructed, all three texts are absent and there are no tags, which is what a field
  // without a comment block reports.
  std::optional<std::string> comment;
  std::optional<std::string> description;
  std::optional<std::string> owner;
  std::vector<std::string> tags;
  bool operator==(const FieldComments&) const = default;
};

// Prints every member so that gtest failure messages show which part differs. An absent text
// prints as "absent", to tell it apart from an empty string.
std::ostream& operator<<(std::ostream& out, const FieldComments& c) {
  // Present texts are printed quoted and escaped by gtest, so leading line feeds and empty strings
  // stay visible.
  const auto text = [](const std::optional<std::string>& t) { return t ? ::testing::PrintToString(*t) : "absent"; };
  out << "comment " << text(c.comment) << ", description " << text(c.description) << ", owner " << text(c.owner)
      << ", tags";
  for (const std::string& tag : c.tags) out << " " << tag;
  return out;
}

// Wraps `body` in a `@features` class `C` and reads field `x`. A missing class or field adds a
// failure, so the empty result returned then cannot make a case pass silently.
FieldComments comments_of_x(const std::string& body) {
  const Analysis analysis = analyse("from tolva.features import features\n@features\nclass C:\n" + body);
  const FeatureClassAST* k = analysis.feature_class("C");
  if (k == nullptr) {
    ADD_FAILURE() << "no feature class in\n" << body;
    return {};
  }
  const FeatureFieldAST* x = k->fields.find("x");
  if (x == nullptr) {
    ADD_FAILURE() << "no field x in\n" << body;
    return {};
  }
  return FieldComments{x->comment, x->description, x->owner, x->tags};
}

TEST(FeatureClasses, FieldCommentBlocks) {
  struct Case {
    const char* what;
    const char* body;
    FieldComments expected;
  };
  // `comment` is the whole block joined with line feeds, and `description` its non-marker lines.
  // `owner` is the last `:owner:` value, trimmed, and `tags` collects all `:tags:` values split on
  // commas and white space, empty pieces dropped. A block must be the run of own-line comments
  // directly above the field statement. A blank line, a non-field statement or another field's
  // statement cuts it off.
  const Case cases[] = {
      {"description, owner and tags",
       "    # Amount in cents.\n    # :owner: ops-team\n    # :tags: pii, billing\n    x: int\n",
       {"Amount in cents.\n:owner: ops-team\n:tags: pii, billing", "Amount in cents.", "ops-team", {"pii", "billing"}}},
      {"a blank line detaches the block", "    # doc\n\n    x: int\n", {}},
      {"a line of code that defines no field detaches it", "    # doc\n    print(1)\n    x: int\n", {}},
      {"the field statement between takes the block", "    # doc\n    y = 1\n    x: int\n", {}},
      {"a comment after code on the field's line is ignored", "    x: int  # trailing\n", {}},
      {"a trailing comment on the field's line is no part of its block", "    # doc\n    x = 1  # t\n",
       {"doc", "doc", std::nullopt, {}}},
      {"only the lower of two runs", "    # upper\n\n    # lower\n    x = 1\n", {"lower", "lower", std::nullopt, {}}},
      {"tags only", "    #:tags: a,b  c\n    # :tags:d\n    x = 1\n",
       {":tags: a,b  c\n:tags:d", std::nullopt, std::nullopt, {"a", "b", "c", "d"}}},
      {"a lone hash then a text: the description begins with a line feed", "    #\n    # text\n    x = 1\n",
       {"\ntext", "\ntext", std::nullopt, {}}},
      {"an empty owner", "    # :owner:\n    x = 1\n", {":owner:", std::nullopt, "", {}}},
      {"the last owner wins", "    # :owner: a\n    # :owner:  b \n    x = 1\n",
       {":owner: a\n:owner:  b", std::nullopt, "b", {}}},
      {"markers are exact and case-sensitive", "    # :Owner: a\n    # owner: b\n    # :tag: c\n    x = 1\n",
       {":Owner: a\nowner: b\n:tag: c", ":Owner: a\nowner: b\n:tag: c", std::nullopt, {}}},
      {"hashes and Unicode white space trimmed", "    ### \xC2\xA0 doc \xE3\x80\x80\n    x = 1\n",
       {"doc", "doc", std::nullopt, {}}},
      {"non-ASCII comments", "    # Montant en \xE2\x82\xAC\n    # :tags: \xC3\xA9t\xC3\xA9\xE3\x80\x80hiver\n    x = 1\n",
       {"Montant en \xE2\x82\xAC\n:tags: \xC3\xA9t\xC3\xA9\xE3\x80\x80hiver", "Montant en \xE2\x82\xAC", std::nullopt,
        {"\xC3\xA9t\xC3\xA9", "hiver"}}},
      {"comments inside methods are own-line comments too",
       "    def m(self):\n        # in method\n        pass\n    # doc\n    x = 1\n", {"doc", "doc", std::nullopt, {}}},
      {"a comment directly above a method line is no field's", "    # doc\n    def m(self): pass\n    x = 1\n", {}},
      {"the last comments of a method run on into the block",
       "    def m(self):\n        pass\n        # in method\n    # doc\n    x = 1\n",
       {"in method\ndoc", "in method\ndoc", std::nullopt, {}}},
      {"the block of a line's first field is not the second's", "    # doc\n    y = 1; x = 1\n", {}},
      {"a block within a nested class is no field's of the outer one",
       "    class Inner:\n        # inner\n        z = 1\n    x = 1\n", {}},
  };
  for (const Case& c : cases) {
    // Reports the case's label and body with any difference.
    EXPECT_EQ(comments_of_x(c.body), c.expected) << c.what << "\n" << c.body;
  }
}

TEST(FeatureClasses, CommentBlocksUnderCrLf) {
  // Under CRLF, each `\r` is stripped from the comment texts, and the block is joined with `\n`
  // alone.
  EXPECT_EQ(comments_of_x("    # a\r\n    # :owner: o\r\n    x = 1\r\n"),
            (FieldComments{"a\n:owner: o", "a", "o", {}}));
}

TEST(FeatureClasses, FieldsAndAnnotations) {
  // The body mixes annotated fields, plain fields, fields defined twice and statements that define
  // no field. Those are a chained assignment, a tuple target, an attribute target, an augmented
  // assignment, and assignments nested in `if` or a method.
  const MarkedSource m(
      "from tolva.features import features\n"
      "@features\n"
      "class C:\n"
      "    ‹an›a‹/an›: ‹at›int‹/at› = 1\n"
      "    ‹bn›b‹/bn› = ‹bv›2‹/bv›\n"
      "    ‹cn›c‹/cn›: ‹ct›Feature[int]‹/ct› = ‹cc›feature(‹ck›max_staleness‹/ck›=‹cv›'1d'‹/cv›)‹/cc›\n"
      "    c = ‹c2›3‹/c2›\n"
      "    ‹dn›d‹/dn› = ‹dc›feature(‹dk›owner‹/dk›=‹dv›'x'‹/dv›, **rest)‹/dc›\n"
      "    ‹en›e‹/en›: ‹et›str‹/et›\n"
      "    e: ‹et2›bytes‹/et2›\n"
      "    f = g = 1\n"
      "    h, i = 1, 2\n"
      "    self.j = 1\n"
      "    k += 1\n"
      "    if cond:\n"
      "        l = 1\n"
      "    def m(self):\n"
      "        n = 1\n");
  const Analysis analysis = analyse(m);
  const FeatureClassAST* k = analysis.feature_class("C");
  ASSERT_NE(k, nullptr);

  std::vector<std::string> field_names;
  for (const auto& [name, field] : k->fields) field_names.push_back(name);
  // The map puts every annotated name first, in source order, and then the names defined only by
  // plain assignments. The repeated `c` and `e` keep their first positions.
  EXPECT_EQ(field_names, (std::vector<std::string>{"a", "c", "e", "b", "d"}));

  // An annotated field with a plain value has no call.
  const FeatureFieldAST& a = *k->fields.find("a");
  EXPECT_EQ(a.field_name_location.range, m.range("an"));
  EXPECT_EQ(a.annotation->range, m.range("at"));
  EXPECT_EQ(a.feature_call, std::nullopt);

  // A plain assignment's value is its call, whatever it is.
  const FeatureFieldAST& b = *k->fields.find("b");
  EXPECT_EQ(b.field_name_location.range, m.range("bn"));
  EXPECT_EQ(b.annotation, std::nullopt);
  EXPECT_EQ(b.feature_call->range, m.range("bv"));

  // Annotated with a call, then assigned a number: annotation and name stay,
  // the call and its keywords are the number's (none).
  const FeatureFieldAST& c = *k->fields.find("c");
  EXPECT_EQ(c.field_name_location.range, m.range("cn"));
  EXPECT_EQ(c.annotation->range, m.range("ct"));
  // The later `c = 3` replaced the call with its own value, while the name and annotation stay
  // those of the annotated statement.
  EXPECT_EQ(c.feature_call->range, m.range("c2"));
  EXPECT_TRUE(c.kwarg_names.empty());
  EXPECT_TRUE(c.kwargs.empty());

  const FeatureFieldAST& d = *k->fields.find("d");
  // The `**rest` unpack adds no keyword name, so only `owner` is recorded.
  EXPECT_EQ(d.feature_call->range, m.range("dc"));
  EXPECT_EQ(keys(d.kwarg_names), (std::vector<std::string>{"owner"}));
  EXPECT_EQ(d.kwarg_names.find("owner")->range, m.range("dk"));
  EXPECT_EQ(d.kwargs.find("owner")->range, m.range("dv"));

  // The first annotated statement of a name wins in the map.
  EXPECT_EQ(k->fields.find("e")->annotation->range, m.range("et"));

  // Every annotated statement, in order, repeats included.
  ASSERT_EQ(k->annotations.size(), 4u);
  EXPECT_EQ(k->annotations[0].field_name, "a");
  EXPECT_EQ(k->annotations[1].field_name, "c");
  EXPECT_EQ(k->annotations[1].feature_call->range, m.range("cc"));
  EXPECT_EQ(k->annotations[1].kwarg_names.find("max_staleness")->range, m.range("ck"));
  EXPECT_EQ(k->annotations[1].kwargs.find("max_staleness")->range, m.range("cv"));
  EXPECT_EQ(k->annotations[2].annotation->range, m.range("et"));
  EXPECT_EQ(k->annotations[3].annotation->range, m.range("et2"));
}

TEST(FeatureClasses, MetadataGoesByNameAndFillsOnlyWhatIsMissing) {
  // `x` has a block above each of its two statements, and `y` has a block only above its second.
  const Analysis analysis = analyse(
      "from tolva.features import features\n"
      "@features\n"
      "class C:\n"
      "    # first\n"
      "    # :tags: t1\n"
      "    x: int\n"
      "    # :owner: o\n"
      "    # :tags: t2\n"
      "    x = 1\n"
      "    y: int\n"
      "    # later\n"
      "    y = 2\n");
  const FeatureClassAST* k = analysis.feature_class("C");
  ASSERT_NE(k, nullptr);
  // The map of blocks is by name: the later block of x replaced the earlier
  // one, so both statements of x see the later one.
  const FeatureFieldAST& x = *k->fields.find("x");
  EXPECT_EQ(x.comment, ":owner: o\n:tags: t2");
  // The later block of `x` has only marker lines, so it gives no description.
  EXPECT_EQ(x.description, std::nullopt);
  EXPECT_EQ(x.owner, "o");
  EXPECT_EQ(x.tags, (std::vector<std::string>{"t2"}));
  // The annotated `x: int` statement also reports the later block, by name.
  EXPECT_EQ(k->annotations[0].comment, ":owner: o\n:tags: t2");
  const FeatureFieldAST& y = *k->fields.find("y");
  // `y: int` had no block of its own, so the block above `y = 2` fills it. annotations[1] is that
  // annotated `y` statement.
  EXPECT_EQ(y.comment, "later");
  EXPECT_EQ(y.description, "later");
  EXPECT_EQ(k->annotations[1].comment, "later");
}

TEST(FeatureClasses, SourceIsDedentedFromTheFirstDecoratorLine) {
  // The class nests inside a function, under two decorators and a multi-line call, and is followed
  // by a whitespace-only line, an empty line and a trailing comment.
  const Analysis analysis = analyse(
      "from tolva.features import features\n"
      "def make():\n"
      "    @other\n"
      "    @features(\n"
      "        name='n',\n"
      "    )\n"
      "    class Inner:\n"
      "        x: int\n"
      "   \t \n"
      "\n"
      "        y = 1  # last\n"
      "    return Inner\n");
  const FeatureClassAST* k = analysis.feature_class("Inner");
  ASSERT_NE(k, nullptr);
  // The source starts at the first decorator (`@other`), loses the decorator line's four-space
  // indentation on every line, and turns the whitespace-only line into an empty one. It ends with
  // the last statement's line, so `return Inner` is not part of it.
  EXPECT_EQ(k->source.text(),
            "@other\n@features(\n    name='n',\n)\nclass Inner:\n    x: int\n\n\n    y = 1  # last\n");
  // The namespace is still read from the call that spans several lines.
  EXPECT_EQ(k->namespace_, "n");
}

TEST(FeatureClasses, CrLfIsKept) {
  // The class ends before `z = 2`, which is back at column 0.
  const MarkedSource m(
      "from tolva.features import features\r\n"
      "@features\r\n"
      "‹line›class C:\r‹/line›\n"
      "    x: int\r\n"
      "\r\n"
      "    y = 1\r\n"
      "z = 2\r\n");
  const Analysis analysis = analyse(m);
  const FeatureClassAST* k = analysis.feature_class("C");
  ASSERT_NE(k, nullptr);
  // Every `\r\n` is kept as it is, the blank line's included, and the source ends with the last
  // statement's break.
  EXPECT_EQ(k->source.text(), "@features\r\nclass C:\r\n    x: int\r\n\r\n    y = 1\r\n");
  // The definition line's range ends after its "\r".
  EXPECT_EQ(k->class_definition_location.range, m.range("line"));
  EXPECT_EQ(k->class_definition_location.range.end, (Position{2, 9}));
}

// In a file whose lines end in a lone "\r" (which the line index counts
// as a break) each class's definition line and source are its own lines,
// where a search for "\n" alone took the whole file for every class.
TEST(FeatureClasses, LoneCarriageReturnsEndLines) {
  // Class A is top-level, and class B is nested in a function with a whitespace-only line between
  // its fields. Every break is a lone `\r`.
  const MarkedSource m(
      "from tolva.features import features\r"
      "@features\r"
      "‹a›class A:‹/a›\r"
      "    x: int\r"
      "\r"
      "def make():\r"
      "    @features(name='b')\r"
      "‹b›    class B:‹/b›\r"
      "        # doc\r"
      "        y: int = 1\r"
      "    \t\r"
      "        z = 2\r"
      "    return B\r");
  const Analysis analysis = analyse(m);
  ASSERT_EQ(analysis.result.feature_classes.size(), 2u);
  const FeatureClassAST& a = *analysis.feature_class("A");
  EXPECT_EQ(a.class_definition_location.range, m.range("a"));
  // A's source stops after `x: int\r`; the empty line and `def make` that follow are not part of
  // it.
  EXPECT_EQ(a.source.text(), "@features\rclass A:\r    x: int\r");
  const FeatureClassAST& b = *analysis.feature_class("B");
  EXPECT_EQ(b.class_definition_location.range, m.range("b"));
  // B is dedented by its decorator's four spaces, and its whitespace-only line shrinks to its
  // break.
  EXPECT_EQ(b.source.text(), "@features(name='b')\rclass B:\r    # doc\r    y: int = 1\r\r    z = 2\r");
  EXPECT_EQ(b.fields.find("y")->comment, "doc");
  // Only `y` has a comment above it; the whitespace-only line and `z`'s own line give `z` none.
  EXPECT_EQ(b.fields.find("z")->comment, std::nullopt);

  // The same file with "\n" or "\r\n" breaks gives the same records, its
  // breaks kept in the sources and a "\r" kept before each "\n".
  const auto with_breaks = [](std::string_view text, std::string_view line_break) {
    std::string out;
    for (const char c : text) out += c == '\r' ? line_break : std::string_view(&c, 1);
    return out;
  };
  for (const std::string_view line_break : {std::string_view("\n"), std::string_view("\r\n")}) {
    const Analysis same = analyse(with_breaks(m.text(), line_break));
    ASSERT_EQ(same.result.feature_classes.size(), 2u);
    const FeatureClassAST& other_b = *same.feature_class("B");
    EXPECT_EQ(other_b.source.text(), with_breaks(b.source.text(), line_break));
    Range line = m.range("b");
    // With `\r\n`, the definition line's range also covers the `\r`, as in CrLfIsKept, so its end
    // moves one column.
    if (line_break.size() == 2) ++line.end.character;
    EXPECT_EQ(other_b.class_definition_location.range, line);
    // The whole field maps must match, comments and locations included; columns do not change,
    // since each break lies at a line's end.
    EXPECT_EQ(other_b.fields, b.fields);
  }
}

// The lines of `text` as the line index counts them ("\n", "\r\n" or a
// lone "\r" ends one), each with its break.
std::vector<std::string_view> lines_with_breaks(std::string_view text) {
  // For example, "a\rb\r\nc" gives "a\r", "b\r\n" and "c".
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A `\r` followed by `\n` is skipped, so the pair ends one line at the `\n`.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    if (text[i] != '\n' && text[i] != '\r') continue;
    out.push_back(text.substr(start, i + 1 - start));
    start = i + 1;
  }
  // Text after the last break is a final line without one.
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

// A line's content, without its break.
std::string_view content_of(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// In files whose lines end in any mix of "\n", "\r\n" and lone "\r", a
// class's source keeps one line for each of its lines in the file: its
// file line with some leading spaces and tabs removed, or, for a blank line,
// some of its white space. A blank line dedented to its break alone once
// let a lone "\r" before it meet its "\n", and the two read as one line.
TEST(FeatureClasses, SourceKeepsEveryLineWhateverItsBreaks) {
  // Each case lists the marked file, the class to read and its expected source.
  struct Case {
    const char* label;
    std::string_view marked;  // ‹k›...‹/k›: the class, from its first line to its last statement's end
    std::string_view class_name;
    std::string_view source;
  };
  const Case cases[] = {
      {"spaces and \"\\n\" after a lone \"\\r\"",
       "from tolva.features import features\n\n‹k›@features\nclass A:\r    # note\r    \n    x: int‹/k›\n", "A",
       "@features\nclass A:\r    # note\r \n    x: int\n"},
      {"white space and \"\\r\\n\" after a lone \"\\r\"",
       "from tolva.features import features\n‹k›@features\rclass A:\r  \t \r\n    x: int‹/k›\r", "A",
       "@features\rclass A:\r\r\n    x: int\r"},
      {"empty lines", "from tolva.features import features\r‹k›@features\rclass A:\r\r\r\n\n    x = 1‹/k›\n", "A",
       "@features\rclass A:\r\r\r\n\n    x = 1\n"},
      {"tabs, in a function",
       "from tolva.features import features\ndef f():\r\t‹k›@features\r\tclass A:\r\t\tx: int\r\t\t\n"
       "\t\t\t\r\t\t\n\t\ty = 1‹/k›\n\treturn A\n",
       "A", "@features\rclass A:\r\tx: int\r\t\n\r\t\n\ty = 1\n"},
      {"the last line of the class",
       "from tolva.features import features\n‹k›@features\nclass A:\r    x: int‹/k›\r    \ny = 2\n", "A",
       "@features\nclass A:\r    x: int\r"},
      {"the last line at the end of the file", "from tolva.features import features\r‹k›@features\rclass A:\r  \n  x = 1‹/k›",
       "A", "@features\rclass A:\r \n  x = 1"},
      {"a nested class, outer",
       "from tolva.features import features\r‹k›@features\rclass A:\r    @features\r    class B:\r        x: int\r"
       "        \n    y: int‹/k›\r",
       "A", "@features\rclass A:\r    @features\r    class B:\r        x: int\r \n    y: int\r"},
      {"a nested class, inner",
       "from tolva.features import features\r@features\rclass A:\r    ‹k›@features\r    class B:\r        x: int\r"
       "          \n        z = 1‹/k›\r    y: int\r",
       "B", "@features\rclass B:\r    x: int\r \n    z = 1\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const MarkedSource m(c.marked);
    const Analysis analysis = analyse(m);
    const FeatureClassAST* k = analysis.feature_class(c.class_name);
    ASSERT_NE(k, nullptr);
    // Taken as a whole string first, then split into lines so that each can be checked against its
    // file line.
    const std::string source = k->source.text();
    EXPECT_EQ(source, c.source);

    const std::vector<std::string_view> file = lines_with_breaks(m.text());
    const std::vector<std::string_view> lines = lines_with_breaks(source);
    const std::uint32_t first = m.position("k").line;
    // The source must have exactly one line for each file line from the `‹k›` marker to the `‹/k›`
    // marker.
    ASSERT_EQ(lines.size(), m.position("/k").line - first + 1);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string_view in_file = file[first + i];
      const std::string_view content = content_of(lines[i]);
      const std::string_view file_content = content_of(in_file);
      // Each source line must be the end of its file line, break included, so only leading
      // characters can have been removed.
      ASSERT_TRUE(in_file.ends_with(lines[i])) << i;
      // What was removed is the file line's content minus the source line's content, which is the
      // leading part.
      const std::string_view removed = file_content.substr(0, file_content.size() - content.size());
      const bool blank = file_content.find_first_not_of(" \t\f") == std::string_view::npos;
      // Outside blank lines only spaces and tabs may be removed; a blank line may lose any of its
      // white space.
      EXPECT_TRUE(blank || removed.find_first_not_of(" \t") == std::string_view::npos) << i;
    }
  }
}

TEST(FeatureClasses, NonAsciiNamesAndNestedClasses) {
  // A non-ASCII class name, field name and comment, with the class nested in a function.
  const MarkedSource m(
      "from tolva.features import features\n"
      "def f():\n"
      "    @features\n"
      "    class ‹k›Caf\xC3\xA9‹/k›:\n"
      "        # \xE2\x82\xAC\n"
      "        ‹x›\xC3\xA9t\xC3\xA9‹/x›: int\n");
  const Analysis analysis = analyse(m);
  ASSERT_EQ(analysis.result.feature_classes.size(), 1u);
  const FeatureClassAST& k = analysis.result.feature_classes.front();
  EXPECT_EQ(k.class_name, "Caf\xC3\xA9");
  EXPECT_EQ(k.class_name_location.range, m.range("k"));
  const FeatureFieldAST& x = *k.fields.find("\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(x.field_name_location.range, m.range("x"));
  // The comment text is read from its own line, indentation and hash removed.
  EXPECT_EQ(x.comment, "\xE2\x82\xAC");
}

// ---------------------------------------------------------------------------
// The named steps on their own

TEST(CommentMetadata, FromBlocks) {
  // comment_metadata takes a block of comment texts whose hashes and outer white space are already
  // gone.
  struct Case {
    std::vector<std::string_view> block;
    FieldCommentMetadata expected;
  };
  const Case cases[] = {
      {{"a", "b"}, {"a\nb", "a\nb", std::nullopt, {}}},
      // A final empty text adds no line; only white space is no description.
      {{"a", ""}, {"a\n", "a", std::nullopt, {}}},
      {{"", ""}, {"\n", std::nullopt, std::nullopt, {}}},
      {{""}, {"", std::nullopt, std::nullopt, {}}},
      {{":tags:,,a,,b,"}, {":tags:,,a,,b,", std::nullopt, std::nullopt, {"a", "b"}}},
      {{":owner:x", ":tags:"}, {":owner:x\n:tags:", std::nullopt, "x", {}}},
      {{":owner"}, {":owner", ":owner", std::nullopt, {}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(comment_metadata(c.block), c.expected) << ::testing::PrintToString(c.block);
  }
}

TEST(CommentText, HashesAndWhiteSpaceRemoved) {
  // Every leading hash goes, along with the white space around the text, Unicode white space
  // included; a `#` inside the text stays.
  EXPECT_EQ(comment_text("#"), "");
  EXPECT_EQ(comment_text("## a # b "), "a # b");
  EXPECT_EQ(comment_text("#\t\xE2\x80\x83x\xC2\x85"), "x");
}

// `start` and `end` are byte offsets into `text`. For "  a\n    b\n  c\n" with start 2 and end 12,
// `end` falls on `c`. The cut therefore runs to the break after `c`, and the two spaces common to
// all three lines are removed from each.
TEST(DedentedSource, Lines) {
  struct Case {
    std::string text;
    // The first line's indentation is the text between that line's start and `start`.
    std::uint32_t start;
    std::uint32_t end;
    std::string expected;
  };
  const Case cases[] = {
      {"  a\n    b\n  c\n", 2, 12, "a\n  b\nc\n"},
      // The common indentation is compared character by character.
      {"\t a\n\t\tb\n", 2, 7, " a\n\tb\n"},
      {" \ta\n\t b\n", 2, 7, " \ta\n\t b\n"},
      // Blank lines keep their breaks only; no break at the end of the text.
      {"    a\n  \r\n\n    b", 4, 14, "a\n\r\n\nb"},
      {"x = 1\n", 0, 5, "x = 1\n"},
      // Blank means Unicode white space only (U+3000 is; U+00E9 is not).
      {"  a\n \xE3\x80\x80 \n  b\n", 2, 12, "a\n\nb\n"},
      {"  a\n \xC3\xA9\n  b\n", 2, 11, " a\n\xC3\xA9\n b\n"},
      // A lone "\r" ends a line too, beside "\n" and "\r\n"; the cut ends
      // after the break that follows `end`.
      {"x\r  a\r    b\r\r  c\ry\r", 4, 15, "a\r  b\r\rc\r"},
      {"  a\r \t\r\n  b\n  c\r", 2, 9, "a\r\r\nb\n"},
      {"  a\r\n  b\r", 2, 8, "a\r\nb\r"},
      // A blank line ending in "\n" after a lone "\r" keeps its last
      // character, a whole UTF-8 one, so that the two breaks stay two lines.
      {"  a\r  \n  b\n", 2, 10, "a\r \nb\n"},
      {"  a\r \xE3\x80\x80\n  b\n", 2, 12, "a\r\xE3\x80\x80\nb\n"},
      {"  a\r\t \r \n  b\r", 2, 11, "a\r\r \nb\r"},
  };
  // Each case is reported with its escaped text.
  for (const Case& c : cases) {
    EXPECT_EQ(dedented_source(c.text, c.start, c.end), c.expected) << ::testing::PrintToString(c.text);
  }
}

// ---------------------------------------------------------------------------
// Maps of many entries

// A file written piece by piece, with the range of each piece that is to be
// located (ASCII only, so a character is a byte).
class GeneratedSource {
 public:
  // Appends `piece` and returns its range, from the position before it to the position after.
  // Columns are byte counts since the last line_break.
  Range put(std::string_view piece) {
    const Position start = here();
    text_ += piece;
    return Range{start, here()};
  }
  // Starts a new line, so later columns count from here.
  void line_break() {
    text_ += '\n';
    ++line_;
    line_start_ = text_.size();
  }
  const std::string& text() const { return text_; }

 private:
  // Line and column of the end of the text written so far.
  Position here() const {
    return Position{line_, static_cast<std::uint32_t>(text_.size() - line_start_)};
  }
  std::string text_;
  std::uint32_t line_ = 0;
  std::size_t line_start_ = 0;
};

// The entries that a map should hold: the keys in the order of their first
// insertion, each with the value of its last one.
template <class V>
class ExpectedMap {
 public:
  // `position_` maps each key to its index in `entries_`. A repeated key overwrites its value in
  // place, so first-insertion order is kept.
  void insert(const std::string& key, V value) {
    const auto [it, inserted] = position_.try_emplace(key, entries_.size());
    if (inserted) {
      entries_.emplace_back(key, std::move(value));
    } else {
      entries_[it->second].second = std::move(value);
    }
  }
  const std::vector<std::pair<std::string, V>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, V>> entries_;
  std::map<std::string, std::size_t> position_;
};

// The map's keys in its order with the range of each value, against the
// expected ones; the first difference fails.
template <class V, class RangeOf>
void expect_entries(const TextMap<V>& map, const ExpectedMap<Range>& expected, RangeOf range_of, const char* what) {
  ASSERT_EQ(map.size(), expected.entries().size()) << what;
  std::size_t i = 0;
  for (const auto& [key, value] : map) {
    const auto& [expected_key, expected_range] = expected.entries()[i];
    ASSERT_EQ(key, expected_key) << what << ", entry " << i;
    ASSERT_EQ(range_of(value), expected_range) << what << ", entry " << i << " (" << key << ")";
    ++i;
  }
}

// Reads a Location's range, for maps whose values are locations.
Range location_range(const Location& location) { return location.range; }

// Each record map of a generated file of 20,000 entries a map, with a name
// repeated now and then where the grammar lets it: the keys in the order of
// their first occurrence, each with the locations of its last one.
TEST(ManyEntries, EveryMapKeepsFirstPositionsAndLastLocations) {
  // Counts the repeated entries: `i % 97 == 5` gives i = 5, 102, and so on up to 19984, which is
  // 207 indices. The last index, 19999, adds one, for 208 repeats.
  constexpr std::size_t kEntries = 20000;
  const auto repeated = [](std::size_t i) { return i % 97 == 5 || i + 1 == kEntries; };
  const auto name = [](std::string_view prefix, std::size_t i) {
    std::string out(prefix);
    out += std::to_string(i);
    return out;
  };
  GeneratedSource source;
  source.put("from tolva import online");
  source.line_break();
  source.put("from tolva.features import features");
  source.line_break();

  // A function of many parameters, the repeated ones again as keyword-only
  // parameters with an annotation.
  ExpectedMap<Range> arg_locations;
  ExpectedMap<Range> arg_annotations;
  std::vector<std::string> args_in_order;
  source.put("def many(");
  for (std::size_t i = 0; i < kEntries; ++i) {
    arg_locations.insert(name("p", i), source.put(name("p", i)));
    args_in_order.push_back(name("p", i));
    source.put(", ");
  }
  // After `*`, each repeated name appears again as a keyword-only parameter with an annotation,
  // which the parser accepts.
  source.put("*");
  for (std::size_t i = 0; i < kEntries; ++i) {
    if (!repeated(i)) continue;
    source.put(", ");
    const Range name_range = source.put(name("p", i));
    source.put(": ");
    const Range annotation = source.put("int");
    // The repeat's location runs from its name to the end of its annotation and replaces the first
    // one's, while the name keeps its first position.
    arg_locations.insert(name("p", i), Range{name_range.start, annotation.end});
    arg_annotations.insert(name("p", i), annotation);
    args_in_order.push_back(name("p", i));
  }
  source.put("):");
  source.line_break();
  source.put("    pass");
  source.line_break();

  // A resolver whose decorator call has many keyword arguments (a call
  // that repeats one does not parse) and a dict display of many keys, some
  // repeated.
  ExpectedMap<Range> kwarg_names;
  ExpectedMap<Range> kwargs;
  ExpectedMap<Range> key_names;
  ExpectedMap<Range> key_values;
  // Writes `kN=value` and records the keyword name's and value's ranges in the given maps.
  const auto put_keywords = [&](std::size_t i, ExpectedMap<Range>& names, ExpectedMap<Range>& values) {
    names.insert(name("k", i), source.put(name("k", i)));
    source.put("=");
    values.insert(name("k", i), source.put(std::to_string(i * 3)));
    source.put(", ");
  };
  source.put("@online(");
  for (std::size_t i = 0; i < kEntries; ++i) put_keywords(i, kwarg_names, kwargs);
  const Range tags_name = source.put("tags");
  source.put("=");
  // The start of `{`, where the `tags` value's range begins.
  const Position dict_start = source.put("{").start;
  const auto put_key = [&](std::size_t i) {
    std::string literal = "'";
    literal += name("d", i);
    literal += '\'';
    // The key's range covers its quotes, while the map key is the text inside them.
    key_names.insert(name("d", i), source.put(literal));
    source.put(": ");
    key_values.insert(name("d", i), source.put(name("v", i)));
    source.put(", ");
  };
  for (std::size_t i = 0; i < kEntries; ++i) put_key(i);
  // Repeated dict keys come after all the others, so their later locations replace the first ones
  // while the order stays that of first occurrence.
  for (std::size_t i = 0; i < kEntries; ++i) {
    if (repeated(i)) put_key(i);
  }
  kwarg_names.insert("tags", tags_name);
  // The `tags` value spans the whole dict display, from `{` to the closing `}`.
  kwargs.insert("tags", Range{dict_start, source.put("}").end});
  source.put(")");
  source.line_break();
  source.put("def resolver():");
  source.line_break();
  source.put("    pass");
  source.line_break();

  // A feature class whose field's call has many keyword arguments.
  ExpectedMap<Range> field_kwarg_names;
  ExpectedMap<Range> field_kwargs;
  source.put("@features");
  source.line_break();
  source.put("class Many:");
  source.line_break();
  source.put("    x: int = feature(");
  // The same keyword helper fills the field's call, so the field maps reach 20,000 entries too.
  for (std::size_t i = 0; i < kEntries; ++i) put_keywords(i, field_kwarg_names, field_kwargs);
  source.put(")");
  source.line_break();

  const Analysis analysis = analyse(source.text());
  // Only `many` and `resolver` are functions; the feature class has no methods.
  ASSERT_EQ(analysis.result.functions.size(), 2u);
  const ResolverAST& many = analysis.function("many");
  EXPECT_EQ(many.args_in_order, args_in_order);
  expect_entries(many.args, arg_locations, [](const FunctionArgAST& arg) { return arg.arg_location.range; },
                 "args");
  for (const auto& [key, arg] : many.args) {
    ASSERT_EQ(arg.arg_name, key);
    // `key.substr(1)` drops the `p` prefix to get the index, so an annotation must exist exactly
    // on the repeated names.
    ASSERT_EQ(arg.annotation.has_value(), repeated(std::stoul(key.substr(1)))) << key;
  }
  // Collects the annotations in the args map's order, so their order is checked as well as their
  // ranges.
  ExpectedMap<Range> annotations_found;
  for (const auto& [key, arg] : many.args) {
    if (arg.annotation.has_value()) annotations_found.insert(key, arg.annotation->range);
  }
  EXPECT_EQ(annotations_found.entries(), arg_annotations.entries());

  const ResolverAST& resolver = analysis.function("resolver");
  expect_entries(resolver.kwarg_names, kwarg_names, location_range, "decorator kwarg_names");
  expect_entries(resolver.kwargs, kwargs, location_range, "decorator kwargs");
  ASSERT_EQ(resolver.kwarg_dict_key_names.size(), 1u);
  ASSERT_EQ(resolver.kwarg_dict_values.size(), 1u);
  expect_entries(*resolver.kwarg_dict_key_names.find("tags"), key_names, location_range, "dict key names");
  expect_entries(*resolver.kwarg_dict_values.find("tags"), key_values, location_range, "dict values");

  ASSERT_EQ(analysis.result.feature_classes.size(), 1u);
  const FeatureFieldAST* x = analysis.result.feature_classes.front().fields.find("x");
  ASSERT_NE(x, nullptr);
  expect_entries(x->kwarg_names, field_kwarg_names, location_range, "field kwarg_names");
  expect_entries(x->kwargs, field_kwargs, location_range, "field kwargs");
}

TEST(FeatureFieldName, WhatDefinesAField) {
  // Only a single name target, parenthesised or not, in a plain or annotated assignment defines a
  // field. Chained, tuple, attribute, subscript and augmented targets do not, and neither does
  // `pass`.
  struct Case {
    const char* stmt;
    std::optional<std::string_view> name;
  };
  const Case cases[] = {
      {"a = 1", "a"}, {"a: int", "a"}, {"a: int = 1", "a"}, {"(a): int = 1", "a"}, {"a = b = 1", std::nullopt},
      {"a, b = 1, 2", std::nullopt}, {"x.a = 1", std::nullopt}, {"x[0] = 1", std::nullopt},
      {"x.a: int", std::nullopt}, {"a += 1", std::nullopt}, {"pass", std::nullopt},
  };
  for (const Case& c : cases) {
    const tolva::Result<SharedParsedFileCache> file = parse_file_for_cache("/p/m.py", c.stmt);
    ASSERT_TRUE(file.has_value()) << c.stmt;
    // Each statement is parsed as a file of its own, and its first statement is checked.
    EXPECT_EQ(feature_field_name(*file.value()->body().front()), c.name) << c.stmt;
  }
}

TEST(ImportNames, ModulesAndSymbols) {
  const tolva::Result<SharedParsedFileCache> file = parse_file_for_cache(
      "/p/m.py", "from tolva import online as a, offline\nfrom tolva.features import stream as b, features\n");
  ASSERT_TRUE(file.has_value());
  // Collects the local names bound to resolver symbols from resolver modules. An alias replaces
  // the symbol's name, so `online` itself is not in the set.
  const DecoratorNames resolvers = collect_import_names_for_symbols_from_map(
      file.value()->imports, RESOLVER_DECORATOR_MODULES, RESOLVER_DECORATOR_SYMBOLS);
  std::vector<std::string_view> names(resolvers.names().begin(), resolvers.names().end());
  std::sort(names.begin(), names.end());
  // `features` is not among the resolver symbols, so only its alias-free import is missing from
  // this list.
  EXPECT_EQ(names, (std::vector<std::string_view>{"a", "b", "offline"}));
  const DecoratorNames feature = collect_import_names_for_symbols_from_map(
      file.value()->imports, FEATURE_DECORATOR_MODULES, FEATURE_DECORATOR_SYMBOLS);
  // The feature set holds `features` but not `b`, the alias of the resolver symbol `stream`.
  EXPECT_TRUE(feature.contains("features"));
  EXPECT_FALSE(feature.contains("b"));
}

TEST(FileLocationForRange, ResolvesThePathOnEveryCall) {
  const Range range{{1, 2}, {3, 4}};
  // The absolute path becomes a file URI in which brackets and non-ASCII bytes are
  // percent-encoded.
  const std::optional<Location> location = file_location_for_range("/srv/proj[1]/zo\xC3\xAB.py", range);
  ASSERT_TRUE(location.has_value());
  EXPECT_EQ(*location->uri, "file:///srv/proj%5B1%5D/zo%C3%AB.py");
  EXPECT_EQ(location->range, range);
  // A relative path that does not exist from the working directory gives no location.
  EXPECT_EQ(file_location_for_range("no/such/dir/x.py", range), std::nullopt);
}

// ---------------------------------------------------------------------------
// Paths

TEST(Paths, EveryAbsolutePathGivesLocationsSharingOneUri) {
  // One feature class and one resolver, so that both record kinds' locations can be compared.
  const std::string source =
      "from tolva.features import features\nfrom tolva import online\n"
      "@features\nclass C:\n    x: int\n@online\ndef r(a): return a\n";
  // The path has a non-ASCII byte sequence, brackets and a space, and the space is encoded as
  // `%20`.
  const Analysis analysis = analyse(source, "/home/zo\xC3\xAB/proj[1]/my file.py");
  ASSERT_EQ(analysis.result.functions.size(), 1u);
  ASSERT_EQ(analysis.result.feature_classes.size(), 1u);
  const SharedUri& uri = analysis.result.functions[0].resolver_name_location.uri;
  EXPECT_EQ(*uri, "file:///home/zo%C3%AB/proj%5B1%5D/my%20file.py");
  // The argument, field and decorator locations are compared against the name location's URI.
  EXPECT_EQ(analysis.result.functions[0].args.find("a")->arg_location.uri, uri);
  EXPECT_EQ(analysis.result.feature_classes[0].fields.find("x")->field_name_location.uri, uri);
  EXPECT_EQ(analysis.result.feature_classes[0].decorator_location.uri, uri);
}

TEST(Paths, ARelativePathIsResolvedOnceAgainstTheWorkingDirectory) {
  const std::filesystem::path previous = std::filesystem::current_path();
  // The directory name carries the process id, so concurrent runs do not collide, and any leftover
  // from an earlier run is removed first.
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("tolva_type_parsing_" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "zo\xC3\xAB" / "[x]");
  const std::string source = "def f(a):\n    return a\n";
  // The file is written so that the relative path names a real file to resolve.
  std::ofstream(root / "zo\xC3\xAB" / "[x]" / "m.py") << source;
  std::filesystem::current_path(root);
  const Analysis analysis = analyse(source, "zo\xC3\xAB/[x]/m.py");
  // The working directory is restored before any assertion, so that a failed ASSERT cannot leave
  // it changed.
  std::filesystem::current_path(previous);
  std::string expected = "file://";
  // The expected prefix uses the canonical root, so a temp directory reached through a symbolic
  // link compares equal.
  append_percent_encoded_path(expected, std::filesystem::canonical(root).string());
  expected += "/zo%C3%AB/%5Bx%5D/m.py";
  std::filesystem::remove_all(root);
  ASSERT_EQ(analysis.result.functions.size(), 1u);
  const ResolverAST& f = analysis.result.functions.front();
  EXPECT_EQ(*f.resolver_name_location.uri, expected);
  // One URI object for every location of the file.
  EXPECT_EQ(f.return_arg->uri, f.resolver_name_location.uri);
  EXPECT_EQ(f.args.find("a")->arg_location.uri, f.resolver_name_location.uri);
}

TEST(Paths, AnUnresolvableRelativePathGivesNoRecords) {
  // The source parses, but its relative path does not resolve, so no record of any kind is
  // produced.
  const Analysis analysis = analyse(
      "from tolva.features import features\n@features\nclass C:\n    x: int\ndef f(): pass\n",
      "no/such/folder/m.py");
  EXPECT_TRUE(analysis.result.functions.empty());
  EXPECT_TRUE(analysis.result.resolvers.empty());
  EXPECT_TRUE(analysis.result.feature_classes.empty());
}


TEST(Concurrency, ThreadsAnalysingOneParsedFileAgree) {
  // The index's workers share one parsed file without locks.
  const Analysis analysis = analyse(
      "from tolva.features import features\nfrom tolva import online\n"
      "@features(name='n')\nclass C:\n    # doc \xC3\xA9\n    x: int = f(a=1)\n"
      "@online(tags={'a': 1})\ndef r(p, *q) -> int:\n    return p\n");
  ASSERT_NE(analysis.file, nullptr);
  // Each thread writes only its own slot and only reads the shared parsed file, running the
  // analysis 200 times.
  std::vector<ParsedAstFile> results(8);
  std::vector<std::thread> threads;
  for (ParsedAstFile& result : results) {
    threads.emplace_back([&analysis, &result] {
      for (int i = 0; i < 200; ++i) result = parse_ast_file_with_feature_module(*analysis.file, "pkg.mod");
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Each thread's result must equal the analysis done once on the main thread.
  for (const ParsedAstFile& result : results) {
    EXPECT_EQ(result.functions, analysis.result.functions);
    EXPECT_EQ(result.feature_classes, analysis.result.feature_classes);
    EXPECT_EQ(result.resolvers, analysis.result.resolvers);
  }
}

// ---------------------------------------------------------------------------
// Nesting: what a record has in common with the records nested in it (the
// returns of the inner functions, the lines of the inner classes) is kept
// once for the file, so that the analysis and a copy of its records take
// memory in proportion to the file at any depth. Copying it per level took
// depth times the innermost body.

// `depth` levels nested one space deeper each, `header(indent, level)`
// opening each, and an innermost body of `lines` lines of ten statements
// `statement(i)`.
template <class Header, class Statement>
std::string nested_source(int depth, std::string_view head, Header&& header, int lines, Statement&& statement) {
  std::string text(head);
  for (int level = 0; level < depth; ++level) text += header(std::string(level, ' '), level);
  for (int line = 0; line < lines; ++line) {
    text += std::string(depth, ' ');
    for (int i = 0; i < 10; ++i) text += (i > 0 ? "; " : "") + statement(10 * line + i);
    text += '\n';
  }
  return text;
}

// What the analysis of `text` and a copy of its records allocate.
struct AnalysisCost {
  ParsedAstFile result;
  std::size_t analysis_bytes = 0;
  std::size_t copy_bytes = 0;
};

// Measures the bytes this thread allocates, first for the analysis and then for copying its
// records. The copy is made inside a scope of its own.
AnalysisCost analysis_cost(std::string text) {
  tolva::Result<SharedParsedFileCache> parsed = parse_file_for_cache("/p/pkg/mod.py", std::move(text));
  EXPECT_TRUE(parsed.has_value()) << parsed.error();
  AnalysisCost cost;
  if (!parsed.has_value()) return cost;
  const std::size_t before = testing::bytes_allocated_on_this_thread();
  cost.result = parse_ast_file_with_feature_module(*parsed.value(), "pkg.mod");
  const std::size_t analysed = testing::bytes_allocated_on_this_thread();
  {
    const ParsedAstFile copy = cost.result;
    // The comparisons check that the copy is complete, so that its cost covers all the records.
    EXPECT_EQ(copy.functions, cost.result.functions);
    EXPECT_EQ(copy.feature_classes, cost.result.feature_classes);
  }
  cost.copy_bytes = testing::bytes_allocated_on_this_thread() - analysed;
  cost.analysis_bytes = analysed - before;
  return cost;
}

// The file of `depth` nested `def`s whose innermost body holds `returns`
// returns.
std::string nested_functions(int depth, int returns) {
  // Nested functions `f0`, `f1`, and so on; the innermost body has `returns / 10` lines of ten
  // numbered returns.
  return nested_source(
      depth, "", [](const std::string& indent, int level) { return indent + "def f" + std::to_string(level) + "():\n"; },
      returns / 10, [](int i) { return "return " + std::to_string(i); });
}

// The file of `depth` nested feature classes whose innermost body holds
// `fields` annotated fields.
std::string nested_classes(int depth, int fields) {
  // Nested `@features` classes `C0`, `C1`, and so on; the innermost holds `fields / 10` lines of
  // ten annotated fields.
  return nested_source(
      depth, "from tolva.features import features\n",
      [](const std::string& indent, int level) {
        return indent + "@features\n" + indent + "class C" + std::to_string(level) + ":\n";
      },
      fields / 10, [](int i) { return std::string("f").append(std::to_string(i)).append(": int = 1"); });
}

// The cost of the levels beyond the first is per level: the level's own
// record and its own lines (which grow by one indentation a line), the
// innermost body counted once at every depth.
void expect_levels_cost_their_own_lines(const std::string& shallow_text, const AnalysisCost& shallow,
                                        const std::string& deep_text, const AnalysisCost& deep, int depth,
                                        std::size_t per_level = 1024) {
  // The deep analysis may exceed the shallow one by two bytes for each extra source byte plus
  // `per_level` bytes for each extra level. With 300 levels and the default 1024, the copy may
  // exceed the shallow copy by 299 × 1024 = 306,176 bytes at most.
  const std::size_t more_text = deep_text.size() - shallow_text.size();
  EXPECT_LE(deep.analysis_bytes, shallow.analysis_bytes + 2 * more_text + per_level * (depth - 1));
  EXPECT_LE(deep.copy_bytes, shallow.copy_bytes + per_level * (depth - 1));
}

TEST(Nesting, ReturnsOfNestedFunctionsAreKeptOnce) {
  constexpr int kDepth = 300;
  constexpr int kReturns = 3000;
  const std::string shallow_text = nested_functions(1, kReturns);
  const std::string text = nested_functions(kDepth, kReturns);
  const AnalysisCost shallow = analysis_cost(shallow_text);
  const AnalysisCost cost = analysis_cost(text);
  const std::vector<ResolverAST>& functions = cost.result.functions;
  // Each of the 300 functions reports all 3000 inner returns.
  ASSERT_EQ(functions.size(), std::size_t{kDepth});
  for (const ResolverAST& function : functions) ASSERT_EQ(function.return_statements.size(), std::size_t{kReturns});
  // The outermost and innermost records start with the same return location.
  EXPECT_EQ(functions.front().return_statements.front(), functions.back().return_statements.front());
  // The last "return 2999", after nine statements of 13 bytes with their "; ".
  constexpr std::uint32_t kLastLine = kDepth + kReturns / 10 - 1;
  // The last line is 300 + 300 - 1 = 599. Its columns run from 300 + 117 = 417 to 428, as `return
  // 2999` is 11 characters.
  EXPECT_EQ(functions.back().return_statements.back().range,
            (Range{{kLastLine, kDepth + 9 * 13}, {kLastLine, kDepth + 9 * 13 + 11}}));
  // (Each level copied every return's location, 32 bytes: 29 MB here.)
  expect_levels_cost_their_own_lines(shallow_text, shallow, text, cost, kDepth);
}

TEST(Nesting, LinesOfNestedClassesAreKeptOnce) {
  constexpr int kDepth = 300;
  constexpr int kFields = 3000;
  const std::string shallow_text = nested_classes(1, kFields);
  const std::string text = nested_classes(kDepth, kFields);
  const AnalysisCost shallow = analysis_cost(shallow_text);
  const AnalysisCost cost = analysis_cost(text);
  const std::vector<FeatureClassAST>& classes = cost.result.feature_classes;
  ASSERT_EQ(classes.size(), std::size_t{kDepth});
  EXPECT_EQ(classes.back().annotations.size(), std::size_t{kFields});
  // The outermost class's source is the whole file from its first decorator, since it spans every
  // level and the innermost body.
  EXPECT_EQ(classes.front().source.text(), text.substr(text.find("@features")));
  // The innermost class's source is that of the one-level file, one space
  // deeper.
  EXPECT_EQ(classes.back().source.text(),
            "@features\nclass C" + std::to_string(kDepth - 1) + ":\n" +
                shallow_text.substr(shallow_text.find("f0:") - 1));
  // (Each level copied its lines, the innermost body's included: 40 MB here.)
  expect_levels_cost_their_own_lines(shallow_text, shallow, text, cost, kDepth);
}

// Nested feature classes, each with a documented field after the class
// nested in it, the innermost of `fields` documented fields.
std::string nested_documented_classes(int depth, int fields) {
  // Each class C{level} is followed, once the classes nested in it end, by a commented field `o`
  // at its body's indentation, level + 1 spaces. The innermost fields come first, each under its
  // own comment.
  std::string text = "from tolva.features import features\n";
  for (int level = 0; level < depth; ++level) {
    const std::string indent(level, ' ');
    text += indent + "@features\n" + indent + "class C" + std::to_string(level) + ":\n";
  }
  const std::string inner(depth, ' ');
  for (int i = 0; i < fields; ++i) {
    text += inner + "# doc " + std::to_string(i) + "\n" + inner + "f" + std::to_string(i) + ": int\n";
  }
  for (int level = depth - 1; level >= 0; --level) {
    const std::string indent(level + 1, ' ');
    text += indent + "# outer\n" + indent + "o: int = 1\n";
  }
  return text;
}

TEST(Nesting, EachClassReadsTheCommentsOfItsOwnFields) {
  constexpr int kDepth = 300;
  constexpr int kFields = 3000;
  const std::string shallow_text = nested_documented_classes(1, kFields);
  const std::string text = nested_documented_classes(kDepth, kFields);
  const AnalysisCost shallow = analysis_cost(shallow_text);
  const AnalysisCost cost = analysis_cost(text);
  const std::vector<FeatureClassAST>& classes = cost.result.feature_classes;
  ASSERT_EQ(classes.size(), std::size_t{kDepth});
  // Each class sees only its own `o` block, although every level's text contains the blocks of the
  // levels inside it.
  for (const FeatureClassAST& k : classes) EXPECT_EQ(k.fields.find("o")->comment, "outer");
  EXPECT_EQ(classes.back().fields.find("f2999")->comment, "doc 2999");
  // (Each level collected every comment of the classes nested in it: 70 MB
  // here.)
  expect_levels_cost_their_own_lines(shallow_text, shallow, text, cost, kDepth, 4096);
}

// ---------------------------------------------------------------------------
// The return statements of each function come from the file's one walk; they
// must be those that a walk of the function's own body finds, over real code.

TEST(ReturnStatementsCorpus, SameAsAWalkOfEachBodyOverStandardLibraryFiles) {
  TOLVA_ORACLE_OR_SKIP(oracle, "3.11");
  // The standard library path comes from the oracle set up for version 3.11.
  const std::filesystem::path library = oracle->stdlib;
  std::size_t functions = 0;
  for (const char* name : {"argparse.py", "ast.py", "inspect.py", "typing.py", "dataclasses.py", "asyncio/tasks.py",
                           "email/_header_value_parser.py", "pydoc.py", "tarfile.py", "unittest/mock.py"}) {
    // Read in binary mode, so the file's bytes and line breaks reach the parser unchanged.
    std::ifstream in(library / name, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    const Analysis analysis = analyse(text, (library / name).string());
    ASSERT_NE(analysis.file, nullptr) << name;
    // Converts the parser's ranges to positions the same way the records are built, so the two can
    // be compared.
    const source_file::LineIndex index = source_file::LineIndex::from_source_text(analysis.file->source());
    PositionConverter positions(analysis.file->source(), index);
    std::size_t i = 0;
    // Walks every statement of the file. Function definitions arrive in the same order as
    // `result.functions`, and `i` pairs each one with its record.
    statement_visitor::walk_body_with(analysis.file->body(), [&](const python_ast::Stmt& stmt) {
      const auto* function = stmt.as<python_ast::StmtFunctionDefinition>();
      if (function == nullptr) return;
      ASSERT_LT(i, analysis.result.functions.size());
      const ResolverAST& record = analysis.result.functions[i++];
      ASSERT_EQ(record.resolver_name, function->name.as_str());
      std::vector<Range> expected;
      // A fresh walk of the function's own body collects each return's range in walk order, as the
      // expected list.
      statement_visitor::walk_body_with(function->body, [&](const python_ast::Stmt& inner) {
        if (inner.is<python_ast::StmtReturn>()) expected.push_back(positions.range(inner.range));
      });
      std::vector<Range> actual;
      for (const Location& location : record.return_statements) actual.push_back(location.range);
      EXPECT_EQ(actual, expected) << name << ": " << record.resolver_name;
    });
    // Every record must have been matched by one definition.
    EXPECT_EQ(i, analysis.result.functions.size()) << name;
    functions += i;
  }
  // More than 1000 functions in total across the ten files, so the comparison covers a large body
  // of real code.
  EXPECT_GT(functions, 1000u);
}
}  // namespace
}  // namespace tolva_ast::type_parsing
