// The adapter's own texts in the feedback a jury reads, in the checker's
// language (UTF-8 here: the feedback files are UTF-8).
#pragma once

#include <string_view>

namespace judge::texts {

// Where a difference lies: "строка 7 выходного файла, строка 6 верного ответа".
inline constexpr std::string_view line = "строка ";
inline constexpr std::string_view ofOutput = " выходного файла";
inline constexpr std::string_view ofAnswer = " верного ответа";
inline constexpr std::string_view pastEnd = " (за концом файла)";
inline constexpr std::string_view placesApart = ", ";
// A wrong size line: ": ожидалось 16, выведено 17".
inline constexpr std::string_view expected = ": ожидалось ";
inline constexpr std::string_view given = ", выведено ";
// The first line of output left over.
inline constexpr std::string_view extraOutput = "лишняя информация";

// A pair that awaits a person's decision: "пара 3 ждёт решения в журнале
// решений PATH и отвергнута:", then the two lines.
inline constexpr std::string_view pendingPair = "пара ";
inline constexpr std::string_view awaitsReview = " ждёт решения в журнале решений ";
inline constexpr std::string_view andWasRefused = " и отвергнута:\n";
inline constexpr std::string_view pendingOutputLine = "  строка выходного файла: ";
inline constexpr std::string_view pendingAnswerLine = "  строка верного ответа: ";

// Failures of the checking: the reason first, then the checker's console text.
inline constexpr std::string_view checkerExitCode = "проверяющая программа завершилась с кодом ";
inline constexpr std::string_view checkerSignal = "проверяющая программа завершена сигналом ";
// "проверяющая программа проверяла копии: input.txt — копия tests/01, ..."
inline constexpr std::string_view judgedCopies = "\nпроверяющая программа проверяла копии: ";
inline constexpr std::string_view copyOf = " — копия ";
inline constexpr std::string_view standardInput = "стандартного ввода";
inline constexpr std::string_view noResultFile = "проверяющая программа не записала читаемого файла результата";
inline constexpr std::string_view resultRecords = "в файле результата записан вердикт ";
inline constexpr std::string_view cannotFindChecker =
    "не удалось найти проверяющую программу: неизвестен файл самого checker-validator";
inline constexpr std::string_view cannotWrite = "не удалось записать ";
inline constexpr std::string_view cannotWriteScore = "не удалось вывести баллы на стандартный вывод: ";
inline constexpr std::string_view cannotWriteFeedback = "checker-validator: не удалось записать файлы отзыва в ";
inline constexpr std::string_view noFeedbackDirectory = "checker-validator: нет папки для отзыва ";
// Settings it cannot use or leaves aside (standard error, which DOMjudge adds
// to judgemessage.txt and ejudge keeps in its protocol).
inline constexpr std::string_view ignoredArguments = "checker-validator: пропущены аргументы:";
inline constexpr std::string_view maxScoreRange = ": полный балл должен быть целым числом от 0 до ";

// The adapter's own set-up: its copies of the jury's files and of the
// output, and the start of the checker; the system's reason follows.
inline constexpr std::string_view cannotRun = "checker-validator: не удалось запустить ";
inline constexpr std::string_view cannotStartChecker = "не удалось запустить проверяющую программу: ";
inline constexpr std::string_view cannotAwaitChecker = "не удалось дождаться проверяющей программы: ";
inline constexpr std::string_view folderNameTooLong = "слишком длинное имя временной папки: ";
inline constexpr std::string_view cannotMakeMemoryFile = "не удалось создать файл в памяти";
inline constexpr std::string_view cannotMakeFolder = "не удалось создать временную папку по образцу ";
inline constexpr std::string_view cannotCopy = "не удалось скопировать ";
inline constexpr std::string_view cannotCreate = "не удалось создать ";
inline constexpr std::string_view cannotRead = "не удалось прочитать ";
inline constexpr std::string_view outputFromStandardInput = "выходной файл со стандартного ввода";

} // namespace judge::texts
