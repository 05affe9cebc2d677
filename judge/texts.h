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
inline constexpr std::string_view journalAnsweredOtherPairs =
    "не удалось прочитать журнал решений: он ответил не о тех парах, о которых его спросили";

// Failures of the checking that the adapter finds itself.
inline constexpr std::string_view cannotWrite = "не удалось записать ";
inline constexpr std::string_view cannotWriteScore = "не удалось вывести баллы на стандартный вывод: ";
inline constexpr std::string_view cannotWriteFeedback = "checker-validator: не удалось записать файлы отзыва в ";
// A journal file in a folder that does not exist: "\nнет папки /var/lib/checker:
// создайте её ... (install -d -m 2770 /var/lib/checker)".
inline constexpr std::string_view noJournalFolder = "\nнет папки ";
inline constexpr std::string_view createJournalFolder =
    ": создайте её, доступной на запись пользователю, от имени которого работает проверка (install -d -m 2770 ";
// Closes the advice after the folder's name.
inline constexpr std::string_view createJournalFolderEnd = ")";
inline constexpr std::string_view noFeedbackDirectory = "checker-validator: нет папки для отзыва ";
// Settings it cannot use or leaves aside (standard error, which DOMjudge adds
// to judgemessage.txt and ejudge keeps in its protocol).
inline constexpr std::string_view ignoredArguments = "checker-validator: пропущены аргументы:";
inline constexpr std::string_view maxScoreRange = ": полный балл должен быть целым числом от 0 до ";

} // namespace judge::texts
