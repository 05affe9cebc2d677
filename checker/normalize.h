// The canonical form in which output and answer lines are compared.
#pragma once

#include <cstdint>

#include "library/text.h"

namespace checker {

// Rewrites the line in place, in one pass: outside single quotes spaces are
// dropped, "[" directly followed by "]" becomes ",", and a to z become
// capitals. Quoted text, the quotes included, stays as it is. Not idempotent:
// each line is normalized exactly once.
void normalizeLine(library::Text& line);
// The same form of `line` written into `form`, another text.
void normalizeLine(const library::Text& line, library::Text& form);
// How many bytes at a time normalization may take at most: on x86-64 32
// with AVX2, 16 with the byte shuffle (SSSE3), each where the processor has
// it; else, and elsewhere, 8. Every way gives the same form, and tests hold
// them to it.
enum class NormalizeWidth : std::uint8_t { Eight = 8, Sixteen = 16, ThirtyTwo = 32 };
void normalizeLine(const library::Text& line, library::Text& form, NormalizeWidth widest);
// True when the line's form starts with "TYPE": its first four bytes other
// than spaces are those letters in either case. Needs no normalization.
bool startsWithTypeWord(const library::Text& line);

} // namespace checker
