// Reading the checker's questions back from a UTF-8 screen.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "journal/questions.h"
#include "library/codepage.h"

namespace {

using journal::QuestionReader;
using Status = QuestionReader::Status;

// Both lines of a pair arrive as CP866 bytes, but the reader is fed UTF-8, so each goes through
// this conversion before it is placed on a screen.
std::string screenOf(std::string_view cp866) { return library::utf8FromCp866(cp866); }

// The text stops right at the prompt's ">" with no line break, because that is where a question is
// complete: the last test adds a single "?" and expects Unreadable.
std::string display(std::string_view output, std::string_view answer)
{
    return "Не совпадают строки:\r\nВыходной файл: " + screenOf(output) + "\r\nВерный ответ:  " + screenOf(answer) +
           "\r\nОни идентичны? (Y/N/S) >";
}

TEST(Questions, AQuestionIsReadWhenItsPromptIsComplete)
{
    std::string output("a\x01\x1b[31m\x80\xFF", 8);
    std::string answer = "A";
    std::string screen = display(output, answer);
    QuestionReader reader;
    // Fed byte by byte: no question before the last byte of the prompt.
    for (std::size_t i = 0; i < screen.size(); ++i) {
        // Cyrillic letters take two bytes in UTF-8, so single bytes also cut characters in half.
        // The reader has to keep the half and wait, not reject it.
        reader.feed(screen.substr(i, 1));
        Status status = reader.next();
        if (i + 1 < screen.size()) {
            ASSERT_EQ(status, Status::Waiting) << "at byte " << i;
        } else {
            ASSERT_EQ(status, Status::Question);
        }
    }
    EXPECT_EQ(reader.pair().outputLine, output);
    EXPECT_EQ(reader.pair().answerLine, answer);
    EXPECT_TRUE(reader.promptShown());
    // Until answered() is called the prompt counts as shown. Afterwards next() waits for fresh
    // text and does not hand out the same pair again.
    reader.answered();
    EXPECT_FALSE(reader.promptShown());
    EXPECT_EQ(reader.next(), Status::Waiting);

    // The reply's echo, then the next question.
    reader.feed("Y\r\n" + display("", "B=2"));
    ASSERT_EQ(reader.next(), Status::Question);
    EXPECT_EQ(reader.pair().outputLine, "");
    EXPECT_EQ(reader.pair().answerLine, "B=2");
}

TEST(Questions, RandomLinesComeBackExactlyWhateverTheReadsCutThemInto)
{
    // The fixed seed makes the lines and the cuts the same on every run, so a failing round number
    // can be reproduced.
    std::mt19937 random(14);
    // One reader serves all 500 rounds, so anything left over from one question would spoil the
    // next.
    QuestionReader reader;
    for (int round = 0; round < 500; ++round) {
        std::string lines[2];
        for (std::string& line : lines) {
            std::size_t length = random() % 256;
            while (line.size() < length) {
                int b = static_cast<int>(random() % 256);
                // CR and LF would end the line on the screen. A zero byte is drawn again only if
                // its glyph is a space, since it could not then be told from a real space.
                if (b == 10 || b == 13 || (b == 0 && library::screenGlyphs[0] == U' ')) continue;
                line.push_back(static_cast<char>(b));
            }
        }
        std::string screen = (round % 2 == 0 ? "Y\r\n" : "") + display(lines[0], lines[1]);
        QuestionReader::Status status = Status::Waiting;
        for (std::size_t at = 0; at < screen.size();) {
            // Pieces have 1 to 64 bytes. The last may reach past the end: substr cuts it short,
            // and "at" then passes screen.size(), which ends the loop.
            std::size_t piece = 1 + random() % 64;
            reader.feed(screen.substr(at, piece));
            at += piece;
            status = reader.next();
            if (at < screen.size()) {
                ASSERT_EQ(status, Status::Waiting) << "round " << round;
            }
        }
        ASSERT_EQ(status, Status::Question) << "round " << round;
        EXPECT_EQ(reader.pair().outputLine, lines[0]);
        EXPECT_EQ(reader.pair().answerLine, lines[1]);
        reader.answered();
    }
}

TEST(Questions, LinesThatLookLikeTheDisplayStayLines)
{
    // An output line holding the prompt and the labels is still one line.
    std::string tricky = "x Верный ответ:  y Они идентичны? (Y/N/S) >";
    // A failed conversion becomes an empty string, which the next assertion catches.
    std::string cp866 = library::cp866FromUtf8(tricky).value_or("");
    ASSERT_FALSE(cp866.empty());
    QuestionReader reader;
    std::string screen = display(cp866, "Z");
    // The first piece ends just before the real answer label, when the reader has already seen a
    // whole prompt inside the output line. It must still wait.
    reader.feed(screen.substr(0, screen.find("\r\nВерный")));
    EXPECT_EQ(reader.next(), Status::Waiting);
    reader.feed(screen.substr(screen.find("\r\nВерный")));
    ASSERT_EQ(reader.next(), Status::Question);
    EXPECT_EQ(reader.pair().outputLine, cp866);
    EXPECT_EQ(reader.pair().answerLine, "Z");
}

TEST(Questions, APromptAfterAnotherDisplayIsShownButNoQuestion)
{
    QuestionReader reader;
    // The heading is not the one display() writes, so there is no pair to read, yet the prompt is
    // still reported.
    reader.feed("Lines differ: x\r\nОни идентичны? (Y/N/S) >");
    EXPECT_EQ(reader.next(), Status::Waiting);
    EXPECT_TRUE(reader.promptShown());
}

TEST(Questions, DisplaysThatDoNotDecodeAreUnreadable)
{
    // Each screen goes wrong at a different place: the first label, a character CP866 lacks, the
    // text where the prompt belongs, and the end.
    const struct {
        const char* name;
        std::string screen;
    } cases[] = {
        {"no output label", "Не совпадают строки:\r\nOutput: a\r\n"},
        {"foreign character", "Не совпадают строки:\r\nВыходной файл: \u4E2D\r\n"},
        {"no prompt", "Не совпадают строки:\r\nВыходной файл: a\r\nВерный ответ:  b\r\nok\r\n"},
        {"text after the prompt", display("a", "b") + "?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuestionReader reader;
        reader.feed(c.screen);
        EXPECT_EQ(reader.next(), Status::Unreadable);
        EXPECT_FALSE(reader.error().empty());
    }
}

} // namespace
