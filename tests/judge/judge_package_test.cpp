// examples/judge-package judged as a Kattis-format judge judges it: the
// validators built with their build scripts, every submission run on every
// test, its output given to the output validator's run script with the
// input, the answer, a feedback directory and the validator flags, and the
// verdicts and scores checked against the submission's folder. The package
// is a read-only copy, and the validator runs as an unprivileged user when
// the tests run as root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace {

using testing_support::Scratch;
namespace fs = std::filesystem;

// Serves as both the user id and the group id, in execute and in the chown calls.
constexpr uid_t nobody = 65534;

std::string sourceDirectory()
{
    const char* source = std::getenv("CHECKER_SOURCE_DIR");
    return source == nullptr ? std::string("..") : std::string(source);
}

// The variable names the checker program itself, and its folder is what counts, since
// checker-validator is taken from the same place.
std::string builtDirectory()
{
    const char* checker = std::getenv("CHECKER_BINARY");
    return checker == nullptr ? std::string(".") : fs::path(checker).parent_path().string();
}

// One child process to run. The defaults give it no input, discard its output and leave the rest
// of its surroundings as the test has them.
struct Command {
    std::vector<std::string> argv;
    std::string standardInput = "/dev/null";
    std::string standardOutput = "/dev/null";
    std::string directory; // working directory; empty: unchanged
    std::string path;      // PATH; empty: unchanged
    std::string temporary; // TMPDIR; empty: unchanged
    bool unprivileged = false;
    bool onlyPath = false; // an environment of PATH alone, as DOMjudge gives its scripts
};

// Runs a program to its end; returns the status as waitpid gives it.
int execute(const Command& run)
{
    // The child reports its own failures by exit code: 125 for files or the working directory, 124
    // for giving up privileges, 126 for a program that could not be started. None of them is a
    // code the tests expect, so a broken setup cannot pass for a verdict.
    pid_t pid = fork();
    if (pid == 0) {
        // The files are opened before the directory and the user change. Relative paths therefore
        // resolve where the test runs, and the unprivileged user needs no rights of its own to the
        // input or output file.
        int in = open(run.standardInput.c_str(), O_RDONLY);
        int out = open(run.standardOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int nothing = open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || nothing < 0) _exit(125);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(nothing, STDERR_FILENO);
        if (!run.directory.empty() && chdir(run.directory.c_str()) != 0) _exit(125);
        // Clearing comes before the two setenv calls, or it would wipe the PATH and TMPDIR meant
        // for the program.
        if (run.onlyPath) clearenv();
        if (!run.path.empty()) setenv("PATH", run.path.c_str(), 1);
        if (!run.temporary.empty()) setenv("TMPDIR", run.temporary.c_str(), 1);
        // The user id goes last: once it is changed, the process no longer has the right to change
        // its groups.
        if (run.unprivileged && (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(124);
        // execvp wants an array of non-const pointers closed by a null pointer. It does not write
        // to the strings, and run outlives the call, so the pointers stay valid.
        std::vector<char*> argv;
        for (const std::string& word : run.argv) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        // A name without a slash, such as python3, is looked up in the PATH set above; "./build"
        // is found from the new working directory. The call returns only on failure, and _exit
        // then ends the child without running the test program's exit handlers or flushing its
        // copied buffers.
        execvp(argv[0], argv.data());
        _exit(126);
    }
    // If waitpid delivers no status, -1 remains, which exitCode does not take for a normal exit.
    int status = -1;
    waitpid(pid, &status, 0);
    return status;
}

// A program killed by a signal gives -1, so a crash differs from every exit code and judged counts
// it as a judge error.
int exitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

Command command(std::vector<std::string> argv, std::string standardInput = "/dev/null",
                std::string standardOutput = "/dev/null", std::string directory = {})
{
    Command run;
    run.argv = std::move(argv);
    run.standardInput = std::move(standardInput);
    run.standardOutput = std::move(standardOutput);
    run.directory = std::move(directory);
    return run;
}

// The value of a top-level key of problem.yaml, as written; empty when absent.
std::string yamlValue(const std::string& file, const std::string& key)
{
    std::string text = Scratch::read(file);
    // The leading newline ties the key to the start of a line, so an indented key or the tail of a
    // longer one does not match. A key on the first line has no newline before it and is tested
    // separately.
    std::size_t at = text.find("\n" + key + ": ");
    if (text.starts_with(key + ": ")) at = 0;
    else if (at == std::string::npos) return {};
    else at += 1;
    // Skips the key, the colon and the space: for "type: scoring" at the start of the text, at is
    // 0, start is 6 and the result is "scoring". On a last line without a newline the count is
    // huge, and substr stops at the end of the text.
    std::size_t start = at + key.size() + 2;
    return text.substr(start, text.find('\n', start) - start);
}

void makeReadOnly(const fs::path& root)
{
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_directory()) continue;
        const fs::perms executable = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
        // Execute bits survive, as the build and run scripts and the programs must still start:
        // 0755 becomes 0555 and 0644 becomes 0444.
        fs::perms keep = fs::status(entry.path()).permissions() & executable;
        fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read | keep);
    }
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_directory()) fs::permissions(entry.path(), fs::perms(0555));
    // The iterator visits what is below root but not root itself, so it needs its own call.
    fs::permissions(root, fs::perms(0555));
}

struct TestCase {
    std::string input, answer;
};

// Collects the sample tests first, then the secret ones, looking into subfolders too. Each answer
// path is made from the input path, 1.in giving 1.ans, without checking that the file exists.
std::vector<TestCase> testCases(const fs::path& package)
{
    std::vector<TestCase> cases;
    for (const char* group : {"sample", "secret"}) {
        std::vector<fs::path> inputs;
        for (const auto& entry : fs::recursive_directory_iterator(package / "data" / group))
            if (entry.path().extension() == ".in") inputs.push_back(entry.path());
        // Directory order is unspecified; sorting makes the order of the tests the same on every
        // run.
        std::sort(inputs.begin(), inputs.end());
        for (const fs::path& input : inputs) {
            fs::path answer = input;
            answer.replace_extension(".ans");
            cases.push_back({input.string(), answer.string()});
        }
    }
    return cases;
}

// What one validator run left behind. An absent score means there was no score file, which judged
// treats differently from a score of 0.
struct Verdict {
    int exitCode = -1;
    std::optional<double> score;
    std::string judgeMessage;
};

class JudgePackage : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        if (std::system("command -v python3 > /dev/null 2>&1") != 0) GTEST_SKIP() << "no python3 for the submissions";
        unprivileged = geteuid() == 0;
        fs::permissions(scratch.directory(), fs::perms(0755));
        package = fs::path(scratch.path(GetParam()));
        fs::copy(sourceDirectory() + "/examples/judge-package/" + GetParam(), package, fs::copy_options::recursive);
        // The package carries its one program.
        fs::copy_file(builtDirectory() + "/checker-validator", package / "output_validators/checker/checker-validator");
        // The judge builds each program in a copy of its folder, then the
        // test data and the programs are only read.
        for (const char* program : {"output_validators/checker", "input_validators/text"})
            ASSERT_EQ(exitCode(execute(command({"./build"}, "/dev/null", "/dev/null", (package / program).string()))),
                      0)
                << program;
        ASSERT_EQ(access((package / "output_validators/checker/run").c_str(), X_OK), 0);
        makeReadOnly(package);
        for (const char* name : {"feedback", "tmp"}) {
            fs::create_directory(scratch.path(name));
            if (unprivileged) {
                ASSERT_EQ(chown(scratch.path(name).c_str(), nobody, nobody), 0);
            }
        }
        scoring = yamlValue((package / "problem.yaml").string(), "type") == "scoring";
        std::string flags = yamlValue((package / "problem.yaml").string(), "validator_flags");
        for (std::size_t at = 0; at < flags.size();) {
            std::size_t end = flags.find(' ', at);
            if (end == std::string::npos) end = flags.size();
            if (end > at) validatorFlags.push_back(flags.substr(at, end - at));
            at = end + 1;
        }
    }

    // The output validator on one output, as the judge calls it.
    Verdict validate(const TestCase& test, const std::string& output)
    {
        // The folder is reused, so a score.txt from the previous run would otherwise be read as
        // part of this verdict.
        for (const auto& entry : fs::directory_iterator(scratch.path("feedback"))) fs::remove(entry.path());
        Command run;
        // The order is fixed: input, answer, feedback folder with its closing slash, then the
        // flags. The contestant's output comes on standard input.
        run.argv = {(package / "output_validators/checker/run").string(), test.input, test.answer,
                    scratch.path("feedback") + "/"};
        for (const std::string& flag : validatorFlags) run.argv.push_back(flag);
        run.standardInput = output;
        // A temporary folder of its own lets the check below see whether the validator cleaned up
        // after itself.
        run.temporary = scratch.path("tmp");
        run.unprivileged = unprivileged;
        Verdict verdict;
        verdict.exitCode = exitCode(execute(run));
        verdict.judgeMessage = Scratch::read(scratch.path("feedback/judgemessage.txt"));
        std::string score = Scratch::read(scratch.path("feedback/score.txt"));
        // The text "<missing>" marks a file that is not there. Any other content counts as a
        // score, and strtod reads text that is not a number as 0.
        if (score != "<missing>") verdict.score = std::strtod(score.c_str(), nullptr);
        EXPECT_TRUE(fs::is_empty(scratch.path("tmp")));
        return verdict;
    }

    // What the judge makes of a validator's verdict: "AC", "WA" or "JE".
    std::string judged(const Verdict& verdict) const
    {
        // A rejected output must carry no score, in either mode.
        if (verdict.exitCode == 43) return verdict.score ? "JE" : "WA";
        if (verdict.exitCode != 42) return "JE";
        // An accepted output must have a score exactly when the problem is a scoring one. Exit
        // code 42 without score.txt is AC for passfail but JE for scoring.
        if (scoring != verdict.score.has_value()) return "JE";
        return "AC";
    }

    Scratch scratch;
    fs::path package;
    bool unprivileged = false;
    bool scoring = false;
    std::vector<std::string> validatorFlags;
};

TEST_P(JudgePackage, FollowsTheFormatsNamingAndTextRules)
{
    auto lowerAlphanumeric = [](const std::string& name) {
        return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        });
    };
    EXPECT_TRUE(lowerAlphanumeric(GetParam()));
    // The names and texts are checked in the source folder, since the copy also holds the built
    // programs and whatever the builds added.
    const fs::path source = sourceDirectory() + "/examples/judge-package/" + GetParam();
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(entry.path().string());
        // The cast matters: isalnum is undefined for a negative char, which a byte above 127 can
        // be.
        auto alphanumeric = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
        auto allowed = [&](char c) { return alphanumeric(c) || c == '_' || c == '.' || c == '-'; };
        EXPECT_GE(name.size(), 2u);
        EXPECT_TRUE(std::all_of(name.begin(), name.end(), allowed));
        EXPECT_TRUE(alphanumeric(name.front()) && alphanumeric(name.back()));
        // Folders are held only to the naming rules; the text rules below apply to files. An empty
        // file fails too, as it does not end with a line end.
        if (!entry.is_regular_file()) continue;
        std::string text = Scratch::read(entry.path().string());
        EXPECT_EQ(text.find('\r'), std::string::npos);
        EXPECT_TRUE(text.ends_with("\n"));
    }
    for (const char* script : {"output_validators/checker/build", "output_validators/checker/run",
                               "input_validators/text/build", "input_validators/text/run"})
        EXPECT_EQ(access((source / script).c_str(), X_OK), 0) << script;
    const std::string yaml = (source / "problem.yaml").string();
    EXPECT_EQ(yamlValue(yaml, "validation"), scoring ? "custom score" : "custom");
    // SetUp passes this value on to the validator, so the word score here is what makes the
    // scoring package's runs ask for a score.
    EXPECT_EQ(yamlValue(yaml, "validator_flags"), scoring ? "score" : "");
    EXPECT_TRUE(fs::exists(source / "problem_statement/problem.en.tex"));
}

TEST_P(JudgePackage, EveryTestInputIsValid)
{
    // The input validator reads the test on standard input and, like the output validator, says
    // yes with 42.
    for (const TestCase& test : testCases(package)) {
        SCOPED_TRACE(test.input);
        EXPECT_EQ(exitCode(execute(command({(package / "input_validators/text/run").string()}, test.input))), 42);
    }
}

TEST_P(JudgePackage, AnswerFilesAreAcceptedAsOutputs)
{
    for (const TestCase& test : testCases(package)) {
        SCOPED_TRACE(test.answer);
        Verdict verdict = validate(test, test.answer);
        EXPECT_EQ(judged(verdict), "AC") << verdict.judgeMessage;
        if (scoring) {
            // 3 is the full score of one test, the same value decide gives verdict number 0 in
            // scoring mode. A missing score fails here as well.
            EXPECT_EQ(verdict.score, 3.0);
        }
    }
}

TEST_P(JudgePackage, SubmissionsGetTheVerdictsOfTheirFolders)
{
    const std::vector<TestCase> tests = testCases(package);
    // Without tests the loop below would leave every submission at "AC" with no run behind it.
    ASSERT_FALSE(tests.empty());
    std::map<std::string, int> checked;
    for (const auto& folder : fs::directory_iterator(package / "submissions")) {
        const std::string expected = folder.path().filename().string();
        for (const auto& submission : fs::directory_iterator(folder.path())) {
            SCOPED_TRACE(expected + "/" + submission.path().filename().string());
            std::string overall = "AC";
            double score = 0;
            for (const TestCase& test : tests) {
                SCOPED_TRACE(test.input);
                std::string output = scratch.path("output");
                // The same output file is truncated and written anew for each test. A submission
                // that crashes or exits with another code ends the whole test, since the folders
                // cover only right and wrong answers.
                ASSERT_EQ(exitCode(execute(command({"python3", submission.path().string()}, test.input, output))), 0);
                Verdict verdict = validate(test, output);
                std::string result = judged(verdict);
                EXPECT_NE(result, "JE") << verdict.exitCode << "\n" << verdict.judgeMessage;
                EXPECT_TRUE(verdict.judgeMessage.ends_with("\n")) << verdict.judgeMessage;
                // The first result other than AC is kept as the overall one, but the remaining
                // tests still run so that each is checked for a judge error.
                if (result != "AC" && overall == "AC") overall = result;
                if (result == "AC" && verdict.score) score += *verdict.score;
            }
            if (expected == "accepted") {
                EXPECT_EQ(overall, "AC");
                if (scoring) {
                    // Full marks on every test: with four tests the sum must be 12.
                    EXPECT_EQ(score, 3.0 * static_cast<double>(tests.size()));
                }
            } else if (expected == "partially_accepted") {
                EXPECT_TRUE(scoring) << "partially accepted submissions belong to scoring problems only";
                EXPECT_EQ(overall, "AC");
                // Every test is accepted, yet the sum lies strictly between nothing and full
                // marks: with four tests, above 0 and below 12.
                EXPECT_LT(score, 3.0 * static_cast<double>(tests.size()));
                EXPECT_GT(score, 0.0);
            } else {
                // Any folder name other than the two above must be this one, so a misspelt or new
                // folder fails instead of going unchecked.
                EXPECT_EQ(expected, "wrong_answer");
                EXPECT_EQ(overall, "WA");
            }
            ++checked[expected];
        }
    }
    // Looking up a folder that was never visited inserts a count of 0, so a missing folder fails
    // these checks.
    EXPECT_GE(checked["accepted"], 1);
    EXPECT_GE(checked["wrong_answer"], 1);
    // A partially correct submission: among the wrong answers of a pass-fail
    // problem, accepted with fewer points on a scoring one.
    EXPECT_GE(checked[scoring ? "partially_accepted" : "wrong_answer"], scoring ? 1 : 2);
}

TEST_P(JudgePackage, JunkOutputsAreNeverAJudgeError)
{
    // 2147483648 and 9223372036854775808 are one more than the largest signed 32-bit and 64-bit
    // integers. The NUL is built with a length because a plain "\0" literal would become an empty
    // string.
    std::vector<std::string> junk = {"", "-1", "2147483648", "9223372036854775808", "0", "1.0", "a", "2\n-1 1",
                                     "(()", "NaN", "inf", std::string(1, '\0'), "\x80"};
    // The fixed seed yields the same 1024 bytes on every run, so a failure can be repeated.
    std::mt19937 random(42);
    std::string bytes;
    for (int i = 0; i < 1024; ++i) bytes += static_cast<char>(random() & 0xFF);
    junk.push_back(bytes);
    std::string printable;
    for (int c = 32; c < 127; ++c) printable += static_cast<char>(c);
    junk.push_back(printable);
    const std::vector<TestCase> tests = testCases(package);
    for (std::size_t i = 0; i < junk.size(); ++i) {
        SCOPED_TRACE("junk output " + std::to_string(i));
        std::string output = scratch.file("junk", junk[i]);
        for (const TestCase& test : tests) {
            Verdict verdict = validate(test, output);
            // Either verdict will do, since a junk output such as "0" may happen to be right for
            // some test; only a judge error counts against the validator.
            EXPECT_NE(judged(verdict), "JE") << verdict.exitCode << "\n" << verdict.judgeMessage;
        }
    }
}

// A package that does not carry the program fails its build with a message
// of its own on both streams, whatever is installed on the host, and its run
// says the same where the jury reads a failure.
TEST(JudgePackageScripts, AMissingProgramFailsTheBuildWithItsOwnMessage)
{
    Scratch scratch;
    const fs::path validator = fs::path(scratch.path("checker"));
    fs::copy(sourceDirectory() + "/examples/judge-package/passfail/output_validators/checker", validator);
    fs::create_directory(scratch.path("feedback"));
    for (const char* stream : {"stdout", "stderr"}) {
        SCOPED_TRACE(stream);
        Command build = command({"./build"}, "/dev/null", scratch.path("build.log"), validator.string());
        // Installed programs do not count: a judge may build in a chroot.
        build.path = fs::absolute(builtDirectory()).string() + ":/usr/bin:/bin";
        if (std::string(stream) == "stderr") build.argv = {"sh", "-c", "./build 2>&1 >/dev/null"};
        EXPECT_EQ(exitCode(execute(build)), 1);
        EXPECT_TRUE(Scratch::read(scratch.path("build.log")).starts_with("build: output_validators/checker/ holds no checker-validator: copy"))
            << Scratch::read(scratch.path("build.log"));
    }
    const std::string sample = sourceDirectory() + "/examples/judge-package/passfail/data/sample/1";
    Command run = command(
        {(validator / "run").string(), sample + ".in", sample + ".ans", scratch.path("feedback") + "/"}, sample + ".ans");
    EXPECT_EQ(exitCode(execute(run)), 1);
    EXPECT_TRUE(Scratch::read(scratch.path("feedback/judgeerror.txt")).starts_with("run: no checker-validator in"));
    // A program that does not run on this machine fails the build too.
    scratch.file("checker/checker-validator", "not a program\n");
    fs::permissions(validator / "checker-validator", fs::perms(0755));
    Command build = command({"./build"}, "/dev/null", scratch.path("build.log"), validator.string());
    EXPECT_EQ(exitCode(execute(build)), 1);
    EXPECT_TRUE(contains(Scratch::read(scratch.path("build.log")), "does not run here"));
}

TEST(JudgePackageScripts, BothPackagesShareTheirTestsAndPrograms)
{
    const fs::path root = sourceDirectory() + "/examples/judge-package";
    // The sample is the bundled example, with the format's LF line ends.
    auto withoutCarriageReturns = [](std::string text) {
        std::erase(text, '\r');
        return text;
    };
    EXPECT_EQ(Scratch::read((root / "passfail/data/sample/1.in").string()),
              withoutCarriageReturns(Scratch::read(sourceDirectory() + "/examples/input.txt")));
    EXPECT_EQ(Scratch::read((root / "passfail/data/sample/1.ans").string()),
              withoutCarriageReturns(Scratch::read(sourceDirectory() + "/examples/answer.txt")));
    // Only the accepted submissions are shared; the other submission folders depend on the mode.
    // Each passfail file is compared with the one at the same relative path in scoring, so a file
    // absent there fails the comparison.
    for (const char* folder : {"data", "input_validators", "output_validators", "submissions/accepted"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root / "passfail" / folder)) {
            if (!entry.is_regular_file()) continue;
            const fs::path relative = fs::relative(entry.path(), root / "passfail");
            SCOPED_TRACE(relative.string());
            EXPECT_EQ(Scratch::read(entry.path().string()), Scratch::read((root / "scoring" / relative).string()));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, JudgePackage, testing::Values("passfail", "scoring"));

// DOMjudge's route for an imported package: the compare script's files lose
// their execute bits except those named build and run, and stay the
// judgehost user's; build runs as the run user in the script's folder (in
// the chroot, where the host's programs are not seen: the package's own
// program is used), and every run too, with only PATH in its environment, on
// test data it may not write, as `run testdata.in testdata.out feedback/ ARGS
// < program.out`, each test case with a feedback folder of its own. The
// validator uploaded as an executable zip keeps its bits.
//
// DOMjudge 10 judges a problem of `type: scoring` in a contest whose
// scoreboard type is `score`: after a run that the compare script accepts
// (42) or rejects (43) it takes the test's score from feedback/score.txt, a
// floating-point number, where the script wrote one (before the group's
// accept_score), and for a rejected run without one the reject score, 0; the
// group's score is the sum of its tests' scores. DOMjudge 9 judges pass-fail
// only, and reads no score.txt.
struct Route {
    bool imported;
    const char* package;
};

class DomjudgeImport : public testing::TestWithParam<Route> {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << "the judgehost's and the run user's files need root to set up";
        if (std::system("command -v python3 > /dev/null 2>&1") != 0) GTEST_SKIP() << "no python3 for the submissions";
        fs::permissions(scratch.directory(), fs::perms(0755));
        const fs::path package = sourceDirectory() + "/examples/judge-package/" + GetParam().package;
        scoring = yamlValue((package / "problem.yaml").string(), "type") == "scoring";
        flags = yamlValue((package / "problem.yaml").string(), "validator_flags");
        script = fs::path(scratch.path("executable"));
        fs::copy(package / "output_validators/checker", script);
        fs::copy_file(builtDirectory() + "/checker-validator", script / "checker-validator");
        for (const auto& entry : fs::directory_iterator(script)) {
            const std::string name = entry.path().filename().string();
            if (GetParam().imported && name != "build" && name != "run") fs::permissions(entry.path(), fs::perms(0644));
        }
        // The folder is the run user's (it builds there); the files in it are not.
        ASSERT_EQ(chown(script.c_str(), nobody, nobody), 0);
        // Copies of the test data that the run user may only read.
        fs::create_directory(scratch.path("testcase"));
        for (const TestCase& test : testCases(package)) {
            const std::string stem = fs::path(test.input).stem().string();
            fs::copy_file(test.input, scratch.path("testcase/" + stem + ".in"));
            fs::copy_file(test.answer, scratch.path("testcase/" + stem + ".ans"));
            tests.push_back({scratch.path("testcase/" + stem + ".in"), scratch.path("testcase/" + stem + ".ans")});
        }
        makeReadOnly(scratch.path("testcase"));
        submissions = package / "submissions";
    }

    // Everything started through this runs in the script's folder as the run user. TMPDIR is left
    // unset, so PATH is the whole environment.
    Command asRunUser(std::vector<std::string> argv, std::string standardInput = "/dev/null")
    {
        Command run = command(std::move(argv), std::move(standardInput), "/dev/null", script.string());
        run.unprivileged = true;
        run.onlyPath = true;
        run.path = "/usr/local/bin:/usr/bin:/bin";
        return run;
    }

    Scratch scratch;
    fs::path script;
    fs::path submissions;
    std::vector<TestCase> tests;
    bool scoring = false;
    std::string flags;
};

TEST_P(DomjudgeImport, TheBuildMakesTheProgramRunnableAndEverySubmissionGetsItsVerdictAndScore)
{
    ASSERT_EQ(exitCode(execute(asRunUser({"./build"}))), 0);
    EXPECT_EQ(access((script / "checker-validator").c_str(), X_OK), 0);
    std::map<std::string, int> checked;
    int testCase = 0;
    for (const auto& folder : fs::directory_iterator(submissions)) {
        const std::string expected = folder.path().filename().string();
        for (const auto& submission : fs::directory_iterator(folder.path())) {
            SCOPED_TRACE(expected + "/" + submission.path().filename().string());
            bool allCorrect = true;
            double score = 0;
            for (const TestCase& test : tests) {
                SCOPED_TRACE(test.input);
                const std::string output = scratch.path("program.out");
                ASSERT_EQ(exitCode(execute(command({"python3", submission.path().string()}, test.input, output))), 0);
                fs::permissions(output, fs::perms(0644));
                const std::string feedback = scratch.path("feedback" + std::to_string(++testCase));
                fs::create_directory(feedback);
                ASSERT_EQ(chown(feedback.c_str(), nobody, nobody), 0);
                // The feedback folder's path ends in a slash, as DOMjudge
                // passes it; then the problem's compare arguments.
                std::vector<std::string> argv = {(script / "run").string(), test.input, test.answer, feedback + "/"};
                if (!flags.empty()) argv.push_back(flags);
                int code = exitCode(execute(asRunUser(argv, output)));
                // Anything else would disable the compare script.
                ASSERT_TRUE(code == 42 || code == 43) << code << "\n" << Scratch::read(feedback + "/judgemessage.txt");
                if (code == 43) allCorrect = false;
                const std::string written = Scratch::read(feedback + "/score.txt");
                if (!scoring || code == 43) {
                    // A rejected run's score.txt would count under DOMjudge 10: none.
                    EXPECT_EQ(written, "<missing>");
                    continue;
                }
                char* end = nullptr;
                const double value = std::strtod(written.c_str(), &end);
                EXPECT_EQ(std::string(end), "\n") << written;
                EXPECT_GE(value, 0.0);
                EXPECT_LE(value, 3.0);
                score += value;
            }
            const double full = 3.0 * static_cast<double>(tests.size());
            if (expected == "accepted") {
                EXPECT_TRUE(allCorrect);
                if (scoring) {
                    EXPECT_EQ(score, full);
                }
            } else if (expected == "partially_accepted") {
                EXPECT_TRUE(scoring);
                EXPECT_GT(score, 0.0);
                EXPECT_LT(score, full);
            } else {
                EXPECT_EQ(expected, "wrong_answer");
                EXPECT_FALSE(allCorrect);
                if (scoring) {
                    EXPECT_LT(score, full);
                }
            }
            ++checked[expected];
        }
    }
    EXPECT_EQ(checked["accepted"], 1);
    EXPECT_EQ(checked[scoring ? "partially_accepted" : "wrong_answer"], scoring ? 1 : 2);
}

INSTANTIATE_TEST_SUITE_P(Routes, DomjudgeImport,
                         testing::Values(Route{true, "passfail"}, Route{false, "passfail"}, Route{true, "scoring"},
                                         Route{false, "scoring"}),
                         [](const testing::TestParamInfo<Route>& info) {
                             return std::string(info.param.imported ? "ImportedPackage" : "ExecutableZip") + "_" +
                                    info.param.package;
                         });

} // namespace
