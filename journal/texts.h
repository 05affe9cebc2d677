// The journal's own texts in the failures a jury reads (judgemessage.txt,
// the review page), in the checker's language. SQLite's and MariaDB's own
// messages follow them as they come, after ": ".
#pragma once

#include <string_view>

namespace journal::texts {

// Opening, reading and writing a journal of either kind.
inline constexpr std::string_view cannotOpen = "не удалось открыть журнал решений";
inline constexpr std::string_view cannotCreate = "не удалось создать журнал решений";
inline constexpr std::string_view cannotRead = "не удалось прочитать журнал решений";
inline constexpr std::string_view cannotWrite = "не удалось записать в журнал решений";
inline constexpr std::string_view outOfMemory = "не хватает памяти";
// "на диске нет места: No space left on device".
inline constexpr std::string_view diskFull = "на диске нет места: ";
// "журнал решений имеет формат 2, а эта программа читает формат 3".
inline constexpr std::string_view hasFormat = "журнал решений имеет формат ";
inline constexpr std::string_view readsFormat = ", а эта программа читает формат ";
inline constexpr std::string_view unknownState = "журнал решений хранит неизвестное состояние";
inline constexpr std::string_view noPair = "в журнале решений нет пары ";
// "пара 7 решена иначе с тех пор, как её показала страница".
inline constexpr std::string_view pairNumber = "пара ";
inline constexpr std::string_view changedSince = " решена иначе с тех пор, как её показала страница";
inline constexpr std::string_view cannotMigrate = "не удалось перевести журнал решений на новый формат";

// A SQLite file.
inline constexpr std::string_view notAJournal = "файл — база данных, но не журнал решений";
inline constexpr std::string_view forWriting = " для записи";
inline constexpr std::string_view cannotSwitchToWal = "не удалось перевести в режим упреждающей записи журнал решений ";
// "не удалось открыть журнал решений PATH: его абсолютный путь длиной N
// байт, а SQLite открывает файлы по путям не длиннее M байт: ..."
inline constexpr std::string_view absolutePathIs = ": его абсолютный путь длиной ";
inline constexpr std::string_view sqliteOpensAtMost = " байт, а SQLite открывает файлы по путям не длиннее ";
inline constexpr std::string_view keepShorterPath = " байт: поместите журнал в папку с более коротким путём";
// "журнал решений PATH лежит в сетевой файловой системе (NFS), ..."
inline constexpr std::string_view journalAt = "журнал решений ";
inline constexpr std::string_view onNetworkFilesystem = " лежит в сетевой файловой системе (";
inline constexpr std::string_view networkLocksUnseen =
    "), где проверки на других машинах не видят его блокировок; журналу, общему для нескольких машин, место "
    "на сервере MariaDB: decisions=mariadb://HOST[:PORT]/DATABASE?options=FILE";
inline constexpr std::string_view builtWithoutSqlite = ": этот checker-validator собран без SQLite";
inline constexpr std::string_view cannotUse = "не удалось использовать журнал решений ";

// A MariaDB server.
inline constexpr std::string_view errorNumber = " (ошибка ";
inline constexpr std::string_view noFormatRow = "таблица journal_format базы данных не содержит формата";
inline constexpr std::string_view cannotCreateTables = "не удалось создать таблицы журнала решений";
inline constexpr std::string_view cannotReadOptionFile = "не удалось прочитать файл параметров журнала решений ";
// "файл параметров журнала решений FILE доступен не только владельцу (права
// 0644): в нём пароль, оставьте его только владельцу: chmod 600 FILE".
inline constexpr std::string_view optionFile = "файл параметров журнала решений ";
inline constexpr std::string_view notARegularFile = " не является обычным файлом";
inline constexpr std::string_view openToOthers = " доступен не только владельцу (права ";
inline constexpr std::string_view keepToOwner = "): в нём пароль, оставьте его только владельцу: chmod 600 ";
// "работа с журналом решений не уложилась в 12 с, отведённые на неё одной проверке".
inline constexpr std::string_view runBudget = "работа с журналом решений не уложилась в ";
inline constexpr std::string_view runBudgetSpent = " с, отведённые на неё одной проверке";
inline constexpr std::string_view connectionLost = "соединение с журналом решений потеряно ранее в этой проверке";
inline constexpr std::string_view cannotStartClient = "не удалось запустить клиент базы данных: не хватает памяти";
inline constexpr std::string_view cannotConnect = "не удалось подключиться к журналу решений ";
inline constexpr std::string_view cannotSetUpSession = "не удалось настроить сеанс журнала решений";
inline constexpr std::string_view builtWithoutMariadb =
    "эта программа собрана без клиентской библиотеки MariaDB (libmariadb-dev): журнал решений на сервере "
    "(mariadb://) недоступен";
// "адрес журнала решений URL не называет базы данных (вид адреса: ...)".
inline constexpr std::string_view journalUrl = "адрес журнала решений ";  // never the URL itself: it may carry a password
inline constexpr std::string_view urlForm = " (вид адреса: mariadb://HOST[:PORT]/DATABASE?options=FILE)";
inline constexpr std::string_view urlNotMariadb = "не начинается с mariadb://";
inline constexpr std::string_view urlHasCredentials =
    "содержит пользователя или пароль, место которым в файле параметров, названном в options=, доступном для "
    "чтения только пользователю проверяющей системы";
inline constexpr std::string_view urlNoOptionFile = "не называет файла параметров (?options=FILE)";
inline constexpr std::string_view urlNoDatabase = "не называет базы данных";
inline constexpr std::string_view urlBadPort = "содержит порт, который не является числом от 1 до 65535";
inline constexpr std::string_view urlBadHost =
    "содержит узел, который не является простым именем или адресом (буквы, цифры, '.', '-' или [IPv6])";
inline constexpr std::string_view urlBadDatabase = "содержит имя базы данных не из 1–64 букв, цифр или '_'";
inline constexpr std::string_view urlOtherOptions = "содержит параметры, кроме единственного options=FILE";

} // namespace journal::texts
