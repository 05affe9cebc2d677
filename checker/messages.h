// The answer checker's fixed texts, as the code page 866 bytes that it writes.
#pragma once

#include "library/codepage.h"

namespace checker::messages {

using library::Cp866Literal;

inline constexpr Cp866Literal unreadableSizeLine{u8"Не могу распознать строку "};
// The comment of an accepted output that holds more than blanks after what was read.
inline constexpr Cp866Literal extraOutput{u8"Лишняя информация в выходном файле"};

// The display of a differing dump line and the operator's prompt. The two
// labels are both 15 characters long, so the lines under them align.
inline constexpr Cp866Literal linesDiffer{u8"Не совпадают строки:"};
inline constexpr Cp866Literal outputLabel{u8"Выходной файл: "};
inline constexpr Cp866Literal answerLabel{u8"Верный ответ:  "};
inline constexpr Cp866Literal identicalPrompt{u8"Они идентичны? (Y/N/S) >"};
static_assert(outputLabel.view().size() == 15 && answerLabel.view().size() == 15);

// A category's state in words, after its name in a partial verdict, where
// no colours are shown.
inline constexpr Cp866Literal judgedCorrect{u8"(ok)"};
inline constexpr Cp866Literal judgedWrong{u8"(wrong)"};
inline constexpr Cp866Literal notJudged{u8"(not judged)"};

} // namespace checker::messages
