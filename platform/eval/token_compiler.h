// The compiler's short way: one pass from the tokens of a text to its code,
// with no node tree in between, for texts made only of what the VM runs
// itself (constants, names, block parameters and assignments to them, calls,
// operators, IIF, indexing, array literals, macros used as values, blocks of
// the same). Constants are folded, names interned and functions looked up as
// the text is read. Anything else (macros naming functions or aliases or
// assigned to, texts with "&name" inside, aliases, messages, assignments to
// other variables, ...)
// and every syntax error is left to the parser's node tree, which then
// decides, so a text means and reports the same either way. Internal.
#pragma once

#include <vector>

#include "platform/eval/lexer.h"
#include "platform/eval/node.h"

namespace kvel::eval {

// Pre: toks are the tokens of prog.text, ending with Tok::End. True when the
// text compiled: prog.code holds its code, or prog.root the block literal
// that is the whole text. False leaves prog as it was.
bool compile_tokens(Runtime& rt, const std::vector<Token>& toks, Program& prog);

}  // namespace kvel::eval
