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

// The views, the filters and the pages of pairs.
inline constexpr std::string_view viewPending = "Ожидают решения";
inline constexpr std::string_view viewDecided = "Решённые";
inline constexpr std::string_view filterText = "Строка содержит: ";
inline constexpr std::string_view filterTest = "Тест или прогон: ";
inline constexpr std::string_view filterButton = "Показать";
inline constexpr std::string_view filterReset = "Сбросить отбор";
inline constexpr std::string_view noneMatch = "Нет пар, подходящих под отбор.";
inline constexpr std::string_view shownPairs = "Показаны пары ";
inline constexpr std::string_view shownOf = " из ";
inline constexpr std::string_view pageLabel = "Страница ";
inline constexpr std::string_view previousPage = "← Предыдущая";
inline constexpr std::string_view nextPage = "Следующая →";
inline constexpr std::string_view bulkLabel = "Одно решение для всех показанных пар (";
inline constexpr std::string_view bulkLabelEnd = "): ";
inline constexpr std::string_view bulkIdentical = "Все показанные идентичны";
inline constexpr std::string_view bulkDifferent = "Все показанные различны";

// After a decision: the pairs decided and what to rejudge.
inline constexpr std::string_view justDecided = "Решение записано, пар: ";
inline constexpr std::string_view rejudge = "Перепроверьте прогоны, которые встретили эти пары:";

// A decision refused: the pairs were decided otherwise since the page showed them.
inline constexpr std::string_view conflictHeading =
    "Решение не записано: пока страница была открыта, эти пары решили иначе";
inline constexpr std::string_view conflictExplanation = "Вот как они решены сейчас; решите снова.";
inline constexpr std::string_view backToList = "Вернуться к списку";

// One pair.
inline constexpr std::string_view emptyLine = "(пустая строка)";
inline constexpr std::string_view pairNumber = "Пара № ";
inline constexpr std::string_view metInRuns = ". Встретилась в прогонах: ";
inline constexpr std::string_view firstSeen = "; впервые ";
inline constexpr std::string_view lastSeen = ", последний раз ";
inline constexpr std::string_view testsLabel = ".<br>Тесты:";
inline constexpr std::string_view testInput = "входной файл ";
inline constexpr std::string_view testAnswer = ", ответ ";
// What the judge told of the run: a feedback folder, ejudge's run and test.
inline constexpr std::string_view testRun = ", прогон ";
inline constexpr std::string_view identicalButton = "Идентичны";
inline constexpr std::string_view differentButton = "Различны";
inline constexpr std::string_view decisionLabel = "Решение: ";
inline constexpr std::string_view decidedIdentical = "идентичны";
inline constexpr std::string_view decidedDifferent = "различны";
inline constexpr std::string_view decidedBy = "; решил ";
inline constexpr std::string_view undoButton = "Отменить решение";

// The command line and standard error, in Russian like the other programs.
inline constexpr std::string_view usage = "Вызов: checker-review ЖУРНАЛ [--port N]\n"
                                          "       checker-review -h | --help | --version\n";
inline constexpr std::string_view help =
    "\n"
    "Показывает страницу журнала решений (файла SQLite или mariadb://...) на 127.0.0.1,\n"
    "на порту N или на любом свободном, и первой строкой печатает адрес страницы; в адресе\n"
    "случайный ключ, без которого страница не отвечает. Ctrl-C останавливает программу.\n"
    "\n"
    "  --port N      принимать соединения на порту N (от 1 до 65535)\n"
    "  -h, --help    показать этот текст\n"
    "  --version     показать версию\n";
inline constexpr std::string_view programName = "checker-review: ";
inline constexpr std::string_view badPort = "порт должен быть числом от 1 до 65535";
inline constexpr std::string_view noJournal = "нет журнала решений ";
inline constexpr std::string_view cannotListen = "не удалось принимать соединения на ";
inline constexpr std::string_view noRandomNumbers = "не удалось получить случайные числа для ключа: ";

// The server's error answers.
inline constexpr std::string_view noAccess = "Нет доступа: в адресе нет верного ключа.";
inline constexpr std::string_view unreadableJournal = "Журнал недоступен: ";
inline constexpr std::string_view badRequest = "Неверный запрос.";
inline constexpr std::string_view wrongHost = "Нет доступа: запрос адресован не этой странице.";
inline constexpr std::string_view wrongOrigin = "Нет доступа: форма отправлена не с этой страницы.";
inline constexpr std::string_view headTooLarge = "Заголовки запроса слишком велики.";
inline constexpr std::string_view bodyTooLarge = "Запрос слишком велик.";
inline constexpr std::string_view lengthRequired = "Запрос без длины тела не принимается.";
inline constexpr std::string_view tooSlow = "Запрос не пришёл вовремя.";
inline constexpr std::string_view notRecorded = "Решение не записано: ";

} // namespace review::texts
