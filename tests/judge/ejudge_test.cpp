// checker-validator as ejudge calls a checker: CHECK_CMD TEST OUTPUT CORRECT
// with /dev/null as standard input, EJUDGE=1 (and for a scoring checker
// EJUDGE_SCORING_CHECKER=1 and EJUDGE_MAX_SCORE) in the environment, the
// exit code and the score read as ejudge reads them.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "validator_run.h"

namespace {

using namespace validator_run;

enum class Status { Ok, WrongAnswer, PresentationError, CheckFailed };

std::string nameOf(Status status)
{
    switch (status) {
    case Status::Ok: return "OK";
    case Status::WrongAnswer: return "WA";
    case Status::PresentationError: return "PE";
    case Status::CheckFailed: return "CF";
    }
    return "?";
}

struct Judged {
    Status status = Status::CheckFailed;
    int score = 0;
    std::string protocol; // standard error, which ejudge keeps
};

// ejudge's reading: a death by signal and an exit other than 0, 1, 2, 4, 5
// or 6 are a failed check; 1 counts as 5 and 2 as 4. A scoring checker's OK
// and wrong answer need a whole number from 0 to the full score on standard
// output (OK may leave it out: the full score); a presentation error reads
// none.
Judged readAsEjudge(const testing_support::ProcessResult& run, bool scoring, int maxScore)
{
    Judged judged;
    judged.protocol = run.standardError;
    if (!WIFEXITED(run.status)) return judged;
    int code = WEXITSTATUS(run.status);
    if (code == 1) code = 5;
    if (code == 2) code = 4;
    switch (code) {
    case 0: judged.status = Status::Ok; break;
    case 4: judged.status = Status::PresentationError; return judged;
    case 5: judged.status = Status::WrongAnswer; break;
    default: judged.status = Status::CheckFailed; return judged;
    }
    if (!scoring) {
        judged.score = judged.status == Status::Ok ? maxScore : 0;
        return judged;
    }
    std::string text = run.standardOutput;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    if (text.empty()) {
        if (judged.status == Status::Ok) judged.score = maxScore;
        else judged.status = Status::CheckFailed;
        return judged;
    }
    std::size_t used = 0;
    int value = -1;
    try {
        value = std::stoi(text, &used);
    } catch (...) {
        used = 0;
    }
    if (used != text.size() || value < 0 || value > maxScore) judged.status = Status::CheckFailed;
    else judged.score = value;
    return judged;
}

struct Call {
    std::string input = "1\r\n";
    std::optional<std::string> output; // nullopt: the output file is missing
    std::optional<std::string> answer;
    std::vector<std::string> environment; // besides EJUDGE=1 and PATH
};

// One call in a check folder of its own, as ejudge makes it.
testing_support::ProcessResult callAsEjudge(const Call& call, Scratch& scratch)
{
    const std::string test = scratch.file("001", call.input);
    const std::string output = call.output ? scratch.file("output", *call.output) : scratch.path("output");
    const std::string correct = call.answer ? scratch.file("001.a", *call.answer) : scratch.path("001.a");
    fs::create_directory(scratch.path("tmp"));
    testing_support::ProcessRequest request;
    // ejudge runs it in the check folder: the path must not depend on where.
    request.program = fs::absolute(adapterPath()).string();
    request.argv = {request.program, test, output, correct};
    std::vector<std::string> environment = {"EJUDGE=1", "PATH=/usr/bin:/bin", "TMPDIR=" + scratch.path("tmp")};
    environment.insert(environment.end(), call.environment.begin(), call.environment.end());
    request.environment = environment;
    request.directory = scratch.path("");
    return testing_support::runProcess(request);
}

struct VerdictCase {
    const char* name;
    std::string output, answer;
    Status status;
    int points; // of 3
    std::vector<std::string> protocolParts;
};

const VerdictCase verdicts[] = {
    {"accepted", "TYPE INT = 16 BITS\r\na = 5\r\n", "16\r\nA=5\r\n", Status::Ok, 3, {"0 ok"}},
    {"wrong answer", "TYPE INT = 17 BITS\r\n", "16\r\n", Status::WrongAnswer, 0, {"1 WA Неверный ответ"}},
    {"presentation error", "a = 5\r\nmore\r\n", "A=5\r\n", Status::PresentationError, 0,
     {"2 PE Неверный формат вывода", "Лишняя информация в выходном файле"}},
    {"partial, one point", "TYPE INT = 17 BITS\r\na = 5\r\n", "16\r\nA=5\r\n", Status::WrongAnswer, 1,
     {"7 PC1", "bits(wrong) bytes(not judged) dump(ok)"}},
    {"partial, two points", "TYPE A = 4 BYTES\r\nTYPE B = 9 BITS\r\nx=1\r\n", "4\r\n8\r\nX=1\r\n",
     Status::WrongAnswer, 2, {"8 PC2"}},
    {"refused dump line", "name = 'Done'\r\n", "NAME='done'\r\n", Status::WrongAnswer, 0, {"name = 'Done'"}},
};

TEST(Ejudge, EveryVerdictPassFail)
{
    for (const VerdictCase& c : verdicts) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        testing_support::ProcessResult run = callAsEjudge({"1\r\n", c.output, c.answer, {}}, scratch);
        Judged judged = readAsEjudge(run, false, 3);
        // Pass-fail: a partial verdict is a wrong answer.
        EXPECT_EQ(nameOf(judged.status), nameOf(c.status)) << run.standardError;
        EXPECT_EQ(run.standardOutput, "");
        for (const std::string& part : c.protocolParts) EXPECT_TRUE(contains(judged.protocol, part)) << judged.protocol;
        EXPECT_TRUE(isEmptyDirectory(scratch.path("tmp")));
    }
}

TEST(Ejudge, EveryVerdictScoringOfThreeAndOfTen)
{
    for (int maxScore : {3, 10}) {
        for (const VerdictCase& c : verdicts) {
            SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(maxScore));
            Scratch scratch;
            Call call{"1\r\n", c.output, c.answer,
                      {"EJUDGE_SCORING_CHECKER=1", "EJUDGE_MAX_SCORE=" + std::to_string(maxScore)}};
            testing_support::ProcessResult run = callAsEjudge(call, scratch);
            Judged judged = readAsEjudge(run, true, maxScore);
            EXPECT_EQ(nameOf(judged.status), nameOf(c.status)) << run.standardError;
            if (c.status != Status::PresentationError) {
                EXPECT_EQ(judged.score, c.points * maxScore / 3);
                EXPECT_EQ(run.standardOutput, std::to_string(c.points * maxScore / 3) + "\n");
            } else {
                EXPECT_EQ(run.standardOutput, "");
            }
            for (const std::string& part : c.protocolParts)
                EXPECT_TRUE(contains(judged.protocol, part)) << judged.protocol;
        }
    }
    // Unset, the full score is 3.
    Scratch scratch;
    testing_support::ProcessResult run = callAsEjudge(
        {"1\r\n", "TYPE A = 4 BYTES\r\nTYPE B = 9 BITS\r\nx=1\r\n", "4\r\n8\r\nX=1\r\n", {"EJUDGE_SCORING_CHECKER=1"}},
        scratch);
    EXPECT_EQ(run.standardOutput, "2\n");
    EXPECT_EQ(run.exitCode(), 5);
}

TEST(Ejudge, MissingOutputIsThePresentationErrorItIs)
{
    for (bool scoring : {false, true}) {
        Scratch scratch;
        Call call{"1\r\n", std::nullopt, "A=5\r\n", {}};
        if (scoring) call.environment = {"EJUDGE_SCORING_CHECKER=1", "EJUDGE_MAX_SCORE=10"};
        testing_support::ProcessResult run = callAsEjudge(call, scratch);
        EXPECT_EQ(run.exitCode(), 4) << run.standardError;
        EXPECT_EQ(nameOf(readAsEjudge(run, scoring, 10).status), nameOf(Status::PresentationError));
    }
}

TEST(Ejudge, EveryFailureOfTheCheckingGivesSix)
{
    struct Case {
        const char* name;
        Call call;
        const char* why; // in the protocol
    };
    const Case cases[] = {
        // The jury's own file is named, never a copy of it.
        {"answer missing", {"1\r\n", "a = 5\r\n", std::nullopt, {}}, "Отсутствует файл /"},
        {"answer unusable", {"1\r\n", "TYPE INT = 16 BITS\r\n", "abc\r\n", {}}, "Вместо \"abc\" ожидалось целое число"},
        {"full score not a number",
         {"1\r\n", "a = 5\r\n", "A=5\r\n", {"EJUDGE_SCORING_CHECKER=1", "EJUDGE_MAX_SCORE=ten"}},
         "EJUDGE_MAX_SCORE=ten"},
        {"full score negative",
         {"1\r\n", "a = 5\r\n", "A=5\r\n", {"EJUDGE_SCORING_CHECKER=1", "EJUDGE_MAX_SCORE=-1"}}, "EJUDGE_MAX_SCORE"},
        // The folder to create is named.
        {"journal in a missing folder", {"1\r\n", "a = 5\r\n", "A=5\r\n", {"CHECKER_DECISIONS=/nonexistent-dir/j.sqlite"}},
         "нет папки /nonexistent-dir: создайте её, доступной на запись пользователю, от имени которого работает "
         "проверка (install -d -m 2770 /nonexistent-dir)"},
    };
    for (const Case& c : cases) {
        for (bool scoring : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (scoring ? ", scoring" : ", pass-fail"));
            Scratch scratch;
            Call call = c.call;
            if (scoring && call.environment.empty()) call.environment = {"EJUDGE_SCORING_CHECKER=1"};
            testing_support::ProcessResult run = callAsEjudge(call, scratch);
            EXPECT_EQ(run.exitCode(), 6) << run.standardError;
            EXPECT_EQ(run.standardOutput, "");
            EXPECT_TRUE(contains(run.standardError, c.why)) << run.standardError;
            EXPECT_TRUE(isEmptyDirectory(scratch.path("tmp")));
        }
    }
}

// Each of the three files read where it is: one that the system cannot read
// (a directory) is a failure of the checking, whoever's file it is.
TEST(Ejudge, AFileThatCannotBeReadGivesSix)
{
    for (int unreadable = 0; unreadable < 3; ++unreadable) {
        SCOPED_TRACE(unreadable);
        Scratch scratch;
        std::string files[3] = {scratch.path("001"), scratch.path("output"), scratch.path("001.a")};
        const std::string contents[3] = {"1\r\n", "a = 5\r\n", "A=5\r\n"};
        for (int i = 0; i < 3; ++i) {
            if (i == unreadable) fs::create_directory(files[i]);
            else scratch.file(fs::path(files[i]).filename().string(), contents[i]);
        }
        testing_support::ProcessRequest request;
        request.program = fs::absolute(adapterPath()).string();
        request.argv = {request.program, files[0], files[1], files[2]};
        request.environment = std::vector<std::string>{"EJUDGE=1", "EJUDGE_SCORING_CHECKER=1", "EJUDGE_MAX_SCORE=10",
                                                       "PATH=/usr/bin:/bin"};
        testing_support::ProcessResult run = testing_support::runProcess(request);
        EXPECT_EQ(run.exitCode(), 6) << run.standardError;
        EXPECT_EQ(run.standardOutput, "");
        EXPECT_TRUE(contains(run.standardError, "Ошибка чтения файла")) << run.standardError;
    }
}

TEST(Ejudge, HelpAndVersionOnStandardOutput)
{
    for (const char* word : {"-h", "--help", "--version"}) {
        SCOPED_TRACE(word);
        testing_support::ProcessRequest request;
        request.program = adapterPath();
        request.argv = {adapterPath(), word};
        testing_support::ProcessResult run = testing_support::runProcess(request);
        EXPECT_EQ(run.exitCode(), 0);
        EXPECT_EQ(run.standardError, "");
        EXPECT_TRUE(contains(run.standardOutput, "checker-validator")) << run.standardOutput;
        if (std::string(word) == "--version") {
            EXPECT_TRUE(run.standardOutput.starts_with("checker-validator ")) << run.standardOutput;
            EXPECT_TRUE(run.standardOutput.ends_with("\n"));
        }
    }
}

// examples/ejudge-problem judged as ejudge judges it: its serve.cfg read for
// the suffixes, the scoring and the checker's environment, every solution
// of the scoring package run on every test, and its output checked with the
// test and its correct answer. As copied it has no journal; its commented
// checker_env line, uncommented once the folder exists, names one.
std::map<std::string, std::string> problemSettings(const std::string& file)
{
    std::map<std::string, std::string> settings;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        // A commented setting ("# name = value") is kept as "#name".
        const std::size_t key = line.find_first_not_of("abcdefghijklmnopqrstuvwxyz_", 2);
        if (line.starts_with("# ") && key > 2 && line.compare(key, 3, " = ") == 0) line = "#" + line.substr(2);
        else if (line.empty() || line[0] == '#' || line[0] == '[') continue;
        std::size_t equals = line.find(" = ");
        if (equals == std::string::npos) continue;
        std::string value = line.substr(equals + 3);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        settings[line.substr(0, equals)] = value;
    }
    return settings;
}

std::string sourceDirectory()
{
    const char* source = std::getenv("CHECKER_SOURCE_DIR");
    return source == nullptr ? std::string("..") : std::string(source);
}

TEST(EjudgeExample, SolutionsGetTheirScoresThroughTheProblemsSettings)
{
    if (std::system("command -v python3 > /dev/null 2>&1") != 0) GTEST_SKIP() << "no python3 for the solutions";
    const fs::path problem = sourceDirectory() + "/examples/ejudge-problem";
    std::map<std::string, std::string> settings = problemSettings((problem / "serve.cfg").string());
    ASSERT_EQ(settings["use_corr"], "1") << "without it ejudge passes no correct answer";
    ASSERT_EQ(settings["scoring_checker"], "1");
    EXPECT_TRUE(settings["check_cmd"].ends_with("/checker-validator")) << settings["check_cmd"];
    const int maxScore = std::stoi(settings["test_score"]);
    EXPECT_EQ(settings.count("checker_env"), 0u) << "copied as it stands, the problem needs no journal folder";
    EXPECT_EQ(settings["enable_extended_info"], "1");
    const std::string environmentSetting = settings["#checker_env"];
    const std::string decisions = "CHECKER_DECISIONS=";
    ASSERT_TRUE(environmentSetting.starts_with(decisions)) << environmentSetting;

    // ejudge's numbering: 001, 002, ... each with its correct answer.
    std::vector<std::pair<std::string, std::string>> tests;
    for (int number = 1;; ++number) {
        char name[16];
        std::snprintf(name, sizeof name, "%03d", number);
        fs::path test = problem / "tests" / (name + settings["test_sfx"]);
        if (!fs::exists(test)) break;
        fs::path correct = problem / "tests" / (name + settings["corr_sfx"]);
        ASSERT_TRUE(fs::exists(correct)) << correct;
        tests.emplace_back(test.string(), correct.string());
    }
    ASSERT_EQ(tests.size(), 3u);

    Scratch scratch;
    fs::create_directory(scratch.path("tmp"));
    fs::create_directory(scratch.path("journal"));
    fs::create_directory(scratch.path("check"));
    // The journal named in checker_env, moved into this test's folder.
    const std::string journal =
        scratch.path("journal/" + fs::path(environmentSetting.substr(decisions.size())).filename().string());
    const std::string adapter = fs::absolute(adapterPath()).string();
    const fs::path solutions = sourceDirectory() + "/examples/judge-package/scoring/submissions";
    std::map<std::string, int> checked;
    for (const auto& folder : fs::directory_iterator(solutions)) {
        const std::string expected = folder.path().filename().string();
        for (const auto& solution : fs::directory_iterator(folder.path())) {
            SCOPED_TRACE(expected + "/" + solution.path().filename().string());
            int total = 0;
            bool allOk = true;
            for (const auto& [test, correct] : tests) {
                SCOPED_TRACE(test);
                testing_support::ProcessRequest run;
                run.program = "/usr/bin/env";
                run.argv = {run.program, "python3", solution.path().string()};
                run.input = Scratch::read(test);
                testing_support::ProcessResult ran = testing_support::runProcess(run);
                ASSERT_EQ(ran.exitCode(), 0) << ran.standardError;
                const std::string output = scratch.file("check/output", ran.standardOutput);
                testing_support::ProcessRequest check;
                check.program = adapter;
                check.argv = {adapter, test, output, correct};
                check.environment = std::vector<std::string>{
                    "EJUDGE=1", "EJUDGE_SCORING_CHECKER=1", "EJUDGE_MAX_SCORE=" + std::to_string(maxScore),
                    decisions + journal, "PATH=/usr/bin:/bin", "TMPDIR=" + scratch.path("tmp")};
                check.directory = scratch.path("check");
                testing_support::ProcessResult verdict = testing_support::runProcess(check);
                Judged judged = readAsEjudge(verdict, true, maxScore);
                EXPECT_NE(nameOf(judged.status), nameOf(Status::CheckFailed)) << verdict.standardError;
                if (judged.status != Status::Ok) allOk = false;
                total += judged.score;
            }
            const int full = maxScore * static_cast<int>(tests.size());
            if (expected == "accepted") {
                EXPECT_TRUE(allOk);
                EXPECT_EQ(total, full);
            } else if (expected == "partially_accepted") {
                EXPECT_FALSE(allOk);
                EXPECT_GT(total, 0);
                EXPECT_LT(total, full);
            } else {
                EXPECT_EQ(expected, "wrong_answer");
                EXPECT_FALSE(allOk);
                EXPECT_LT(total, full);
            }
            ++checked[expected];
        }
    }
    EXPECT_EQ(checked.size(), 3u);
    EXPECT_TRUE(fs::exists(journal)) << "checker_env reaches the adapter";
    EXPECT_TRUE(isEmptyDirectory(scratch.path("tmp")));
}

} // namespace
