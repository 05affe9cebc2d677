// Every text the review page and its server show the jury, in one place.
#pragma once

#include <string_view>

namespace review::texts {

// The page.
inline constexpr std::string_view title = "Журнал решений";
inline constexpr std::string_view heading = "Пары строк, ожидающие решения жюри";
inline constexpr std::string_view journalLabel = "Журнал решений: ";
inline constexpr std::string_view explanation =
    "Проверяющая программа не смогла сама решить, совпадают ли эти строки вывода "
    "участника со строками верного ответа. Решение применяется при следующей перепроверке.";
inline constexpr std::string_view pendingHeading = "Ожидают решения: ";
inline constexpr std::string_view nonePending = "Нет пар, ожидающих решения.";
inline constexpr std::string_view decidedHeading = "Решённые: ";
inline constexpr std::string_view noneDecided = "Решённых пар нет.";

// One pair.
inline constexpr std::string_view emptyLine = "(пустая строка)";
inline constexpr std::string_view pairNumber = "Пара № ";
inline constexpr std::string_view metInRuns = ". Встретилась в прогонах: ";
inline constexpr std::string_view firstSeen = "; впервые ";
inline constexpr std::string_view lastSeen = ", последний раз ";
inline constexpr std::string_view testsLabel = ".<br>Тесты:";
inline constexpr std::string_view testInput = "входной файл ";
inline constexpr std::string_view testAnswer = ", ответ ";
inline constexpr std::string_view identicalButton = "Идентичны";
inline constexpr std::string_view differentButton = "Различны";
inline constexpr std::string_view decisionLabel = "Решение: ";
inline constexpr std::string_view decidedIdentical = "идентичны";
inline constexpr std::string_view decidedDifferent = "различны";
inline constexpr std::string_view decidedBy = "; решил ";
inline constexpr std::string_view undoButton = "Отменить решение";

// The server's error answers.
inline constexpr std::string_view noAccess = "Нет доступа: в адресе нет верного ключа.";
inline constexpr std::string_view unreadableJournal = "Журнал не читается: ";
inline constexpr std::string_view badRequest = "Неверный запрос.";
inline constexpr std::string_view notRecorded = "Решение не записано: ";

} // namespace review::texts
