// The canonical form in which output and answer lines are compared.
#pragma once

#include "library/text.h"

namespace checker {

// Rewrites the line in place, in one pass: outside single quotes spaces are
// dropped, "[" directly followed by "]" becomes ",", and a to z become
// capitals. Quoted text, the quotes included, stays as it is. Not idempotent:
// each line is normalized exactly once.
void normalizeLine(library::Text& line);

} // namespace checker
