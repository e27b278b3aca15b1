// The TypeScript 5 syntax the pinned TypeScript grammar cannot read, rewritten before the
// parse into syntax it reads, at the same length: keywords and clauses the index never reads
// become spaces (a line break inside stays one), or a keyword of the same length, so every
// byte offset, line and column of the text is the original's and symbols read their text
// from the original. What is rewritten:
//   export type * from "m";  export type * as ns from "m";   the `type` goes
//   export ... from "m" with { type: "json" };  (or assert)   the attributes clause goes
//   class C<in T, out U> / interface / type alias parameters  the `in` and `out` go
//   static accessor x; readonly / override / abstract ditto   the `accessor` goes
//   for (using x of xs); for (await using x of xs)            `using` becomes `const`, `await` goes
//   x: import("m").Name<Args>                                 the call becomes one word, `import___...`
//   keyof readonly T[]                                        the `readonly` goes
//   a call signature beginning a line in a type body          a blank before it becomes `;`
// A lexical scan finds them: strings, template literals, comments and regular expressions
// are skipped, never rewritten. Linear in the text; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantel_zorvane::parsing {

// The text with every such statement rewritten, or none when it holds none.
std::optional<std::string> rewrite_for_typescript_grammar(std::string_view source);

}  // namespace vantel_zorvane::parsing
