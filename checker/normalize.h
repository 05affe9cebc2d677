// The canonical form in which output and answer lines are compared.
#pragma once

#include "library/text.h"

namespace checker {

// Rewrites the line in place, in one pass: outside single quotes spaces are
// dropped, "[" directly followed by "]" becomes ",", and a to z become
// capitals. Quoted text, the quotes included, stays as it is. Not idempotent:
// each line is normalized exactly once.
void normalizeLine(library::Text& line);
// The same form of `line` written into `form`, which may be `line` itself.
void normalizeLine(const library::Text& line, library::Text& form);
// The same, on x86-64 with the processor's byte shuffle (SSSE3) where it
// has one and `byteShuffle` is true, else eight bytes at a time: the two
// ways give the same form, and tests hold them to it.
void normalizeLine(const library::Text& line, library::Text& form, bool byteShuffle);
// True when the line's form starts with "TYPE": its first four bytes other
// than spaces are those letters in either case. Needs no normalization.
bool startsWithTypeWord(const library::Text& line);

} // namespace checker
