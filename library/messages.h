// The support library's fixed texts, as the code page 866 bytes that it writes.
#pragma once

#include "library/codepage.h"

namespace library::messages {

// Status texts of the run frame.
inline constexpr Cp866Literal statusOk{u8"ok"};
inline constexpr Cp866Literal statusWrongAnswer{u8"WA Неверный ответ"};
inline constexpr Cp866Literal statusPresentationError{u8"PE Неверный формат вывода"};
inline constexpr Cp866Literal statusFail{u8"ОШИБКА"};
inline constexpr Cp866Literal statusPartialHead{u8"PC"};
inline constexpr Cp866Literal statusPartialTail{u8" Частично верный ответ"};

// Comments of the run frame.
inline constexpr Cp866Literal invalidVerdict{u8"Неверный код результата проверки"};
inline constexpr Cp866Literal cannotWriteResult{u8"Невозможно создать файл с результатом проверки "};
inline constexpr Cp866Literal usageHead{u8"Тестирующая программа должна вызываться со следующими параметрами:\r\n"};
inline constexpr Cp866Literal usageArguments{u8" <input file> <output file> <answer file> [<result file>]"};

// Result file labels.
inline constexpr Cp866Literal resultNumberLabel{u8".Result Number = "};
inline constexpr Cp866Literal resultDescriptionLabel{u8".Result Description = "};
inline constexpr Cp866Literal checkCommentsLabel{u8".Check Comments = "};

// Faults found by the text reader.
inline constexpr Cp866Literal missingFile{u8"Отсутствует файл "};
inline constexpr Cp866Literal cannotOpenFile{u8"Ошибка открытия файла "};
inline constexpr Cp866Literal readPastEnd{u8"Чтение после конца файла"};
inline constexpr Cp866Literal readFailure{u8"Ошибка чтения файла"};
inline constexpr Cp866Literal lineTooLong{u8"Слишком длинная строка во входном файле"};
inline constexpr Cp866Literal integerExpectedAtEnd{u8"Неожиданный конец файла, ожидалось целое число"};
inline constexpr Cp866Literal integerExpectedHead{u8"Вместо \""};
inline constexpr Cp866Literal integerExpectedTail{u8"\" ожидалось целое число"};

// The console's own text for a keyboard break.
inline constexpr Cp866Literal keyboardBreak{u8"^C\r\n"};

} // namespace library::messages
