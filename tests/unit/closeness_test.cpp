// closenessAsWritten, the quick look at two numbers before their
// conversion, and singleAsWritten beneath it, held to the full rules on the
// texts without their spaces (as their forms have none): a `Within` only
// where both texts convert, have singles and those lie within the
// tolerance; a `Beyond` only where both convert and their singles do not; a
// `NoNumber` only where a text does not convert; `Unknown` is always
// allowed. Checked against the chosen arithmetic and the software one alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "checker/realnumber.h"
#include "library/text.h"
#include "library/runframe.h"

namespace checker {
void PrintTo(Closeness closeness, std::ostream* out);
} // namespace checker

namespace {

using checker::Closeness;

const char* nameOf(Closeness closeness)
{
    switch (closeness) {
    case Closeness::Within: return "Within";
    case Closeness::Beyond: return "Beyond";
    case Closeness::NoNumber: return "NoNumber";
    case Closeness::Unknown: return "Unknown";
    }
    return "?";
}

} // namespace

void checker::PrintTo(Closeness closeness, std::ostream* out) { *out << nameOf(closeness); }

namespace {

// A text in double quotes with every byte outside printable ASCII as \xNN.
std::string quoted(std::string_view text)
{
    std::string shown = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 32 && byte < 127 && c != '"' && c != '\\') {
            shown += c;
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", unsigned{byte});
            shown += escape;
        }
    }
    return shown + "\"";
}

std::string pairName(std::string_view answer, std::string_view output)
{
    return quoted(answer) + " vs " + quoted(output);
}

std::string withoutSpaces(std::string_view text)
{
    std::string kept;
    for (const char c : text)
        if (c != ' ') kept += c;
    return kept;
}

// The outcome of the full rules on the texts without spaces: `NoNumber`
// where either does not convert, `Unknown` where either has no single.
template <class Parse, class Single, class Within>
Closeness outcomeBy(std::string_view answer, std::string_view output, Parse parse, Single single, Within within)
{
    const checker::ParsedReal a = parse(withoutSpaces(answer));
    const checker::ParsedReal o = parse(withoutSpaces(output));
    if (a.errorPosition != 0 || o.errorPosition != 0) return Closeness::NoNumber;
    const std::optional<float> sa = single(a.value);
    const std::optional<float> so = single(o.value);
    if (!sa || !so) return Closeness::Unknown;
    return within(*sa, *so) ? Closeness::Within : Closeness::Beyond;
}

Closeness fullOutcome(std::string_view answer, std::string_view output)
{
    return outcomeBy(answer, output, checker::parseReal, checker::toSingle, checker::withinTolerance);
}

Closeness softwareOutcome(std::string_view answer, std::string_view output)
{
    return outcomeBy(answer, output, checker::software::parseReal, checker::software::toSingle,
                     checker::software::withinTolerance);
}

// The quick result in both orders, each held to both rule sets; collects
// the first few disagreements rather than one failure per pair, so that a
// randomized run stays readable.
// An optional sign first, then digits with at most one point among or
// after them, at least one digit.
bool isPlainDecimal(std::string_view text)
{
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    int digits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9') ++digits;
        else if (text[i] == '.' && !point) point = true;
        else return false;
    }
    return digits >= 1;
}

class AgreementCheck {
public:
    // The quick result for (answer, output).
    Closeness check(std::string_view answer, std::string_view output)
    {
        const Closeness forward = checker::closenessAsWritten(library::Text(answer), library::Text(output));
        const Closeness backward = checker::closenessAsWritten(library::Text(output), library::Text(answer));
        if (forward == Closeness::Unknown && backward == Closeness::Unknown) return forward;
        // The tolerance test is symmetric: one conversion of each text
        // serves both orders.
        const Closeness full = fullOutcome(answer, output);
        const Closeness software = softwareOutcome(answer, output);
        judge(answer, output, forward, full, software);
        judge(output, answer, backward, full, software);
        return forward;
    }

    void expectNoDisagreement() const
    {
        EXPECT_EQ(disagreements_, 0u) << "first disagreements:\n" << shown_;
    }

private:
    void judge(std::string_view answer, std::string_view output, Closeness quick, Closeness full, Closeness software)
    {
        if (quick == Closeness::Unknown) return;
        if (quick != full) note(answer, output, quick, std::string("the full rules give ") + nameOf(full));
        else if (quick != software) note(answer, output, quick, std::string("the software rules give ") + nameOf(software));
    }

    void note(std::string_view answer, std::string_view output, Closeness quick, const std::string& wrong)
    {
        if (++disagreements_ <= 12)
            shown_ += "  " + pairName(answer, output) + ": quick " + nameOf(quick) + ", " + wrong + "\n";
    }

    std::size_t disagreements_ = 0;
    std::string shown_;
};

class ClosenessTest : public testing::Test {
protected:
    // The x87 rules need the run's floating-point mode.
    void SetUp() override { library::prepareFloatingPoint(); }
};

// Texts that do not convert, without their spaces, against partners of
// every kind: the quick look says so or leaves it open, never more.
TEST_F(ClosenessTest, TextsThatDoNotConvertAreNoNumber)
{
    const std::string texts[] = {
        "", " ", "+", "-", "..", "1.2.3", "--1", "+-1", "-+1", "1-", "1+", "5-5", "1D5", "0x10", "$10", "$A", "1,5",
        "\t5", "5\t", "1\t5", "inf", "nan", std::string("1\0" "5", 3), std::string("\0", 1), "E5", "e5", "1E", "1e+",
        "1E-", "1E+x", "1Ex", "1E4999", "1e-5000", "1E99999", "1.5E3.5", "12345678.12345678x", "+.E", "1.0E",
        "1234567890123456789012345678901x", "\xB1" "2345678", "1234567\xB8", "1234567e", "12E3E4",
    };
    const char* const partners[] = {"5", "0", "-0", "1.5", "-1", "+7", "1234567", "12345678", "-1234.567",
                                    "1234567890123456", "1e5", "0.000001", "12345678901234567890"};
    AgreementCheck agreement;
    for (const std::string& text : texts) {
        SCOPED_TRACE(quoted(text));
        ASSERT_NE(checker::parseReal(withoutSpaces(text)).errorPosition, 0u);
        for (const char* partner : partners) {
            const Closeness quick = agreement.check(text, partner);
            EXPECT_TRUE(quick == Closeness::NoNumber || quick == Closeness::Unknown) << partner << ": " << nameOf(quick);
        }
        agreement.check(text, text);
    }
    agreement.expectNoDisagreement();
}

// Texts of 8 to 16 bytes are read as two words that overlap, and numbers
// of up to 32 bytes as blocks of sixteen: a stray byte in either, at every
// place, whatever the partner of the same shape, never makes the quick
// look disagree with the rules.
TEST_F(ClosenessTest, AStrayByteAnywhereAgreesWithTheFullRules)
{
    const std::string strays[] = {"-", "+", ".", "E", "e", " ", "\t", "x", "$", ",", "/", ":", std::string(1, '\0'),
                                  "\x1A", "\x7F", "\xB0", "\xB5", "\xB9", "\xFF", "\xAE"};
    const std::string digits = "98765432101234567890123456789012";
    AgreementCheck agreement;
    // Every length up to a block and a little beyond, and the longest.
    for (const std::size_t length : {1u, 2u, 3u, 5u, 7u, 8u, 9u, 12u, 15u, 16u, 17u, 18u, 24u, 31u, 32u}) {
        // Bases of this length: all digits, a sign, a point in every place.
        std::vector<std::string> bases;
        const std::string plain = digits.substr(0, length);
        bases.push_back(plain);
        for (const char sign : {'-', '+'}) {
            bases.push_back(plain);
            bases.back()[0] = sign;
        }
        for (std::size_t point = 0; point < length; ++point) {
            std::string pointed = plain;
            pointed[point] = '.';
            bases.push_back(pointed);
            if (point > 0) {
                pointed[0] = '-';
                bases.push_back(pointed);
            }
        }
        for (const std::string& base : bases)
            for (std::size_t place = 0; place < length; ++place)
                for (const std::string& stray : strays) {
                    std::string text = base;
                    text[place] = stray[0];
                    if (text == base) continue;
                    // The same bytes other than digits, the digits changed
                    // at the front, at the back, and everywhere.
                    std::vector<std::string> partners = {text, text, text};
                    for (std::size_t i = 0; i < length; ++i)
                        if (text[i] >= '0' && text[i] <= '9') {
                            partners[2][i] = text[i] == '0' ? '9' : static_cast<char>(text[i] - 1);
                            if (partners[0] == text) partners[0][i] = partners[2][i];
                        }
                    for (std::size_t i = length; i-- > 0;)
                        if (text[i] >= '0' && text[i] <= '9') {
                            partners[1][i] = text[i] == '9' ? '0' : static_cast<char>(text[i] + 1);
                            break;
                        }
                    partners.push_back(base);
                    partners.push_back("5");
                    for (const std::string& partner : partners) agreement.check(text, partner);
                }
    }
    agreement.expectNoDisagreement();
}

// Pairs a jury meets. Each is held to the full rules; where the quick look
// must settle it for speed (short decimals, clear of the tolerance) or must
// leave it open (no plain decimal), the row says so.
TEST_F(ClosenessTest, PairsAJuryMeets)
{
    enum Expect { Decides, AnyAgreeing };
    struct Row {
        const char* answer;
        const char* output;
        Closeness full;
        Expect expect;
    };
    constexpr Closeness W = Closeness::Within, B = Closeness::Beyond;
    const Row rows[] = {
        // Short decimals of one shape: the quick look must decide.
        {"-668.7203", "-668.7200", W, Decides},
        {"125.5303", "125.5300", W, Decides},
        {"125.5303", "125.5403", B, Decides},
        {"0.123456", "0.123956", W, Decides},
        {"-0.5000000", "-0.5011000", B, Decides},
        {"-0.5000000", "-0.5001000", W, Decides},
        {"12345.67", "12345.68", B, Decides},
        {"1000000", "1000001", B, Decides},
        {"3.14159", "3.1416", W, Decides},
        {"1.0005", "1.0014", W, Decides},   // singles about 0.00090003 apart
        {"-1.000000", "+1.000000", B, Decides},
        {"-0.000000", "+0.000000", W, Decides},
        {"-0", "0", W, Decides},
        {"12.5", "13.5", B, Decides},
        {"0.0009999", "0", W, Decides},
        // Near 0.001: the digits alone hardly tell; whatever the quick look
        // says must be the conversion's outcome.
        {"0", "0.001", B, AnyAgreeing},       // the single of 0.001 lies above it
        {"1.0005", "1.0015", B, AnyAgreeing}, // singles about 0.00100005 apart
        {"2.5", "2.501", W, AnyAgreeing},     // singles about 0.00099993 apart
        {"0.0005", "-0.0005", B, AnyAgreeing},
        {"1000.001", "1000", W, AnyAgreeing},
        // Places beyond seven, exponents, spaces (as the lines' forms drop
        // them), signs and zeros in front, 10 to 20 digits, an integer
        // against places: the digits settle each.
        {"0.12345678", "0.12345679", W, Decides},
        {"0.12345678", "0.1234567", W, Decides},
        {"1.5E3", "1500.0002", W, Decides},
        {"-4.3043677E-001", "-0.4304368", W, Decides},
        {"5.673e-04", "0.000567", W, Decides},
        {"702E-3", "0.7025", W, Decides},
        {"1.234567890e+02", "123.456789", W, Decides},
        {"12 ", "12.0", W, Decides},
        {" 1 2.5", "12.5004", W, Decides},
        {"+00122.8892", "122.889198", W, Decides},
        {"-0000.1234", "-0.123400", W, Decides},
        {"6583.3517098629917867", "6583.351710", W, Decides},
        {"-0.0000085015856392", "-0.000009", W, Decides},
        {"29", "28.9993", W, Decides},
        {"5982", "5982.000000", W, Decides},
        {"99999", "99999.000000", W, Decides},
        {"3.60634e-05", "0.000036", W, Decides},
        {"12.5", "12.502", B, Decides},
        {"1e3", "1000.01", B, Decides},
        // A hexadecimal exponent is for the conversion.
        {"1E$A", "10000000000", W, AnyAgreeing},
        // Singles far apart or equal where their step is coarse.
        {"1E30", "1.00000001E30", W, AnyAgreeing},
        {"16777217.0", "16777216", W, AnyAgreeing},
        // Where the singles' rounding is coarse: equal singles, or 8 apart.
        {"100000000", "100000004", W, AnyAgreeing},
        {"100000000", "100000005", B, AnyAgreeing},
        {"16777216", "16777217", W, AnyAgreeing},
        {"123456789012345678", "123456789012345677", W, AnyAgreeing},
        {"-99999999.9999999", "-99999999.9999998", W, AnyAgreeing},
    };
    AgreementCheck agreement;
    for (const Row& row : rows) {
        SCOPED_TRACE(pairName(row.answer, row.output));
        ASSERT_EQ(fullOutcome(row.answer, row.output), row.full);
        ASSERT_EQ(softwareOutcome(row.answer, row.output), row.full);
        const Closeness forward = agreement.check(row.answer, row.output);
        const Closeness backward = agreement.check(row.output, row.answer);
        if (row.expect == Decides) {
            EXPECT_EQ(forward, row.full);
            EXPECT_EQ(backward, row.full);
        }
    }
    agreement.expectNoDisagreement();
}

// Plain decimals written from an integer count of units 10^-f.
struct Written {
    std::int64_t units = 0; // the value in units of 10^-f
    int fractionDigits = 0;
    int wholeWidth = 1;      // digits before the point at least, zeros in front
    bool plus = false;       // a "+" on a value that is not negative
    bool minusZero = false;  // a "-" on zero
    bool trailingPoint = false; // "5." for no fraction digits
};

// Built from the right in a buffer: the randomized test writes a few
// hundred thousand of these, in the sanitizer build too.
std::string write(const Written& w)
{
    std::uint64_t magnitude = w.units < 0 ? 0 - static_cast<std::uint64_t>(w.units) : static_cast<std::uint64_t>(w.units);
    char buffer[64];
    char* at = buffer + sizeof buffer;
    if (w.fractionDigits == 0 && w.trailingPoint) *--at = '.';
    for (int i = 0; i < w.fractionDigits; ++i, magnitude /= 10) *--at = static_cast<char>('0' + magnitude % 10);
    if (w.fractionDigits > 0) *--at = '.';
    // The whole part: at least one digit unless the width is 0 and there is
    // a fraction (".5"), and zeros in front up to the width.
    int whole = 0;
    for (; magnitude != 0 || whole < w.wholeWidth || (whole == 0 && w.fractionDigits == 0); ++whole, magnitude /= 10)
        *--at = static_cast<char>('0' + magnitude % 10);
    if (w.units < 0 || (w.units == 0 && w.minusZero)) *--at = '-';
    else if (w.plus) *--at = '+';
    return std::string(at, buffer + sizeof buffer);
}

int wholeDigits(std::int64_t units, int fractionDigits)
{
    std::uint64_t magnitude = units < 0 ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
    for (int i = 0; i < fractionDigits; ++i) magnitude /= 10;
    int digits = 1;
    for (; magnitude >= 10; magnitude /= 10) ++digits;
    return digits;
}

// Random pairs of every kind: independent texts, one shape with digits
// changed, pairs around the tolerance at every scale, large magnitudes where
// a single's step is far above 0.001, and zeros of both signs. Every quick
// result that is not Unknown must be the full rules' own.
TEST_F(ClosenessTest, RandomPairsAgreeWithTheFullRules)
{
    std::mt19937_64 random(20261222);
    // 0 to n - 1; the bias of the remainder is of no matter here.
    auto below = [&](std::uint64_t n) { return random() % n; };
    auto power = [](int n) {
        std::int64_t p = 1;
        while (n-- > 0) p *= 10;
        return p;
    };
    // A magnitude of 1 to `digits` digits, in units.
    auto magnitudeOf = [&](int digits) { return static_cast<std::int64_t>(below(static_cast<std::uint64_t>(power(digits)))); };

    AgreementCheck agreement;
    std::size_t sameShapeShort = 0, sameShapeShortDecided = 0, decided = 0;
    constexpr int pairs = 200000;
    for (int n = 0; n < pairs; ++n) {
        Written a, o;
        a.fractionDigits = static_cast<int>(below(9)); // 0 to 8
        const int kind = static_cast<int>(below(5));
        switch (kind) {
        case 0: // independent: any magnitude, any shape
            a.units = magnitudeOf(1 + static_cast<int>(below(18)));
            o.fractionDigits = static_cast<int>(below(9));
            o.units = magnitudeOf(1 + static_cast<int>(below(18)));
            if (below(2)) o.units = -o.units;
            break;
        case 1: // one shape, a few digits apart
            a.units = magnitudeOf(1 + static_cast<int>(below(12)));
            o.fractionDigits = a.fractionDigits;
            o.units = a.units + static_cast<std::int64_t>(below(2001)) - 1000;
            break;
        case 2: { // around the tolerance: k units of 10^-f with k near 10^(f-3)
            a.units = magnitudeOf(1 + static_cast<int>(below(10)));
            o.fractionDigits = a.fractionDigits;
            const std::int64_t boundary = a.fractionDigits >= 3 ? power(a.fractionDigits - 3) : 0;
            const std::int64_t near = boundary + static_cast<std::int64_t>(below(7)) - 3;
            o.units = a.units + (below(2) ? near : -near);
            break;
        }
        case 3: { // large: up to 18 digits, a single's step apart or so
            const int digits = 10 + static_cast<int>(below(9));
            a.fractionDigits = static_cast<int>(below(8));
            a.units = magnitudeOf(digits);
            o.fractionDigits = a.fractionDigits;
            const std::int64_t step = std::max<std::int64_t>(1, a.units >> (20 + below(6)));
            o.units = a.units + static_cast<std::int64_t>(below(static_cast<std::uint64_t>(2 * step + 1))) - step;
            if (o.units < 0) o.units = 0;
            break;
        }
        default: { // zeros against small values
            a.units = 0;
            a.minusZero = below(2);
            o.fractionDigits = 3 + static_cast<int>(below(6));
            o.units = static_cast<std::int64_t>(below(static_cast<std::uint64_t>(3 * power(o.fractionDigits - 3))));
            if (below(2)) o.units = -o.units;
            break;
        }
        }
        if (below(2)) a.units = -a.units;
        if (kind == 1 || kind == 3) o.units = a.units < 0 ? -o.units : o.units;
        // Same width before the point for both where the fractions agree, so
        // that same-signed pairs have the same shape; otherwise each its own.
        const bool sameShape = a.fractionDigits == o.fractionDigits && below(4) != 0;
        const int width = std::max(wholeDigits(a.units, a.fractionDigits), wholeDigits(o.units, o.fractionDigits));
        a.wholeWidth = sameShape ? width + static_cast<int>(below(3)) : static_cast<int>(below(3));
        o.wholeWidth = sameShape ? a.wholeWidth : static_cast<int>(below(3));
        a.plus = o.plus = below(4) == 0;
        o.minusZero = a.minusZero;
        a.trailingPoint = o.trailingPoint = below(8) == 0;
        const std::string answer = write(a);
        const std::string output = write(o);
        if (answer.size() > 20 || output.size() > 20) continue;

        const Closeness quick = agreement.check(answer, output);
        if (quick != Closeness::Unknown) ++decided;
        // One shape, short, far from the tolerance: the digits settle it.
        const bool oneShape = answer.size() == output.size() && answer.size() <= 12 && answer[0] == output[0] &&
                              answer.find('.') == output.find('.') && isPlainDecimal(answer) && isPlainDecimal(output);
        if (oneShape && a.fractionDigits >= 3 && a.fractionDigits <= 7 && a.units != o.units) {
            const std::int64_t difference = a.units > o.units ? a.units - o.units : o.units - a.units;
            const std::int64_t tolerance = power(a.fractionDigits - 3);
            const std::int64_t size = (a.units < 0 ? -a.units : a.units) + (o.units < 0 ? -o.units : o.units);
            const bool clear = size < power(a.fractionDigits + 2) && (2 * difference <= tolerance || difference >= 2 * tolerance);
            if (clear) {
                ++sameShapeShort;
                if (quick != Closeness::Unknown) ++sameShapeShortDecided;
            }
        }
    }
    agreement.expectNoDisagreement();
    RecordProperty("decided", static_cast<int>(decided));
    RecordProperty("shortOfOneShape", static_cast<int>(sameShapeShort));
    RecordProperty("shortOfOneShapeDecided", static_cast<int>(sameShapeShortDecided));
    ASSERT_GT(sameShapeShort, 1000u);
    EXPECT_GE(sameShapeShortDecided * 100, sameShapeShort * 95)
        << sameShapeShortDecided << " of " << sameShapeShort << " short pairs of one shape decided";
}

} // namespace

namespace {

// Two 16-digit integers whose sum is near 2^64 / 1000 (about 1.8446744e16):
// their error margin in thousandths is beyond 64 bits, and a bound that
// wrapped there once made them Beyond, though their singles are equal.
TEST_F(ClosenessTest, SixteenDigitIntegersWithASumNearTwoTo64Over1000)
{
    const char* const pairs[][2] = {
        {"9223372036854775", "9223372036854777"}, // the scaled sum wraps to 384
        {"9223372036854776", "9223372036854775"}, // the scaled sum is 2^64 - 616
        {"9223372036854770", "9223372036854780"},
        {"9223372036850000", "9223372036859000"},
    };
    AgreementCheck agreement;
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pairName(pair[0], pair[1]));
        EXPECT_EQ(fullOutcome(pair[0], pair[1]), Closeness::Within);
        agreement.check(pair[0], pair[1]);
    }
    // Around that sum, a few thousand apart at most: equal singles nearly
    // always, and never a Beyond that the conversion does not give.
    for (std::int64_t offset = -20000; offset <= 20000; offset += 7)
        for (std::int64_t gap = 1; gap <= 4096; gap *= 4) {
            const std::int64_t low = 9223372036854776 + offset - gap / 2;
            agreement.check(std::to_string(low), std::to_string(low + gap));
        }
    // Random pairs of 16-digit integers, up to a few singles' steps apart.
    std::mt19937_64 random(16);
    for (int n = 0; n < 20000; ++n) {
        const auto low = std::uniform_int_distribution<std::int64_t>(1000000000000000, 9999999999999999)(random);
        const std::int64_t gap = std::uniform_int_distribution<std::int64_t>(0, std::int64_t{1} << 32)(random);
        if (low + gap > 9999999999999999) continue;
        agreement.check(std::to_string(low), std::to_string(low + gap));
    }
    agreement.expectNoDisagreement();
}

} // namespace

namespace {

// Numbers as solutions write them, with printf's formats and an output
// stream's default, against the jury's six places: each pair agrees with
// the rules, and the digits settle nearly all of them.
TEST_F(ClosenessTest, NumbersAsSolutionsWriteThemAreSettledByTheirDigits)
{
    std::mt19937_64 random(30);
    std::uniform_real_distribution<double> exponent(-6, 4);
    const char* const formats[] = {"%.16f", "%.9e", "%.10E", "%g", "%+011.4f", "%.3f", "%.0f", "%08.2f", "%.12g"};
    AgreementCheck agreement;
    std::size_t pairs = 0, decided = 0;
    for (int n = 0; n < 40000; ++n) {
        double value = std::pow(10.0, exponent(random)) * (random() % 2 ? -1 : 1);
        if (random() % 4 == 0) value = std::round(value);
        const char* format = formats[random() % std::size(formats)];
        char output[64], answer[64];
        std::snprintf(output, sizeof output, format, value);
        std::snprintf(answer, sizeof answer, "%.6f", value);
        const Closeness quick = agreement.check(answer, output);
        ++pairs;
        if (quick != Closeness::Unknown) ++decided;
        // A blank in front and one inside, as the forms drop them. Built by
        // appending: operator+ and insert trip a false -Wrestrict in g++ 12.
        const std::string_view written(output);
        std::string spaced(" ");
        spaced.append(written.substr(0, written.size() / 2)).append(" ").append(written.substr(written.size() / 2));
        agreement.check(answer, spaced);
    }
    agreement.expectNoDisagreement();
    EXPECT_GE(decided * 100, pairs * 99) << decided << " of " << pairs << " decided";
}

// singleAsWritten on its own: wherever it gives a single, it is the one the
// conversion gives, bit for bit, and a text it says does not convert does
// not; near the midpoints of singles too, where the conversion's own
// rounding decides.
TEST_F(ClosenessTest, SinglesAsWrittenAreTheConversionsSingles)
{
    std::mt19937_64 random(31);
    std::size_t singles = 0, wrong = 0;
    std::string shown;
    auto check = [&](const std::string& text) {
        const checker::SingleAsWritten quick = checker::singleAsWritten(library::Text(text));
        const checker::ParsedReal parsed = checker::parseReal(withoutSpaces(text));
        const std::optional<float> single = parsed.errorPosition == 0 ? checker::toSingle(parsed.value) : std::nullopt;
        bool agrees = true;
        if (quick.kind == checker::SingleAsWritten::Kind::Single) {
            ++singles;
            agrees = single && std::bit_cast<std::uint32_t>(*single) == std::bit_cast<std::uint32_t>(quick.value);
        } else if (quick.kind == checker::SingleAsWritten::Kind::NoNumber) {
            agrees = parsed.errorPosition != 0;
        }
        if (!agrees && ++wrong <= 12) shown += "  " + ::quoted(text) + "\n";
    };
    const std::string pieces = "0123456789.eE+- $Ax";
    for (int n = 0; n < 200000; ++n) {
        std::string text;
        if (n % 4 == 0) {
            for (std::size_t k = random() % 12; k > 0; --k) text += pieces[random() % pieces.size()];
        } else {
            if (random() % 4 == 0) text += random() % 2 ? '-' : '+';
            text.append(random() % 3 == 0 ? random() % 5 : 0, '0');
            const std::size_t digits = 1 + random() % 25;
            const std::size_t point = random() % 2 ? random() % (digits + 1) : digits + 1;
            for (std::size_t k = 0; k < digits; ++k) {
                if (k == point) text += '.';
                text += static_cast<char>('0' + random() % 10);
            }
            if (point == digits) text += '.';
            if (n % 4 == 2) {
                text += random() % 2 ? 'E' : 'e';
                if (random() % 2) text += random() % 2 ? '-' : '+';
                text += std::to_string(random() % (random() % 3 == 0 ? 5100 : 45));
            }
            // Now and then a blank, which the forms drop.
            if (n % 4 == 3 && random() % 5 == 0) text[random() % text.size()] = ' ';
        }
        check(text);
    }
    // Singles written out, and the midpoints between them to 17 and 25 digits.
    for (int n = 0; n < 50000; ++n) {
        const float single = std::bit_cast<float>(static_cast<std::uint32_t>(random()) & 0x7F7FFFFFu);
        const float next = std::nextafter(single, 3.4e38f);
        const double midpoint = static_cast<double>(single) + (static_cast<double>(next) - static_cast<double>(single)) / 2;
        char text[64];
        std::snprintf(text, sizeof text, "%.*g", static_cast<int>(6 + random() % 12), static_cast<double>(single));
        check(text);
        std::snprintf(text, sizeof text, "%.17g", midpoint);
        check(text);
        std::snprintf(text, sizeof text, "%.25g", midpoint);
        check(text);
    }
    EXPECT_EQ(wrong, 0u) << "first disagreements:\n" << shown;
    EXPECT_GT(singles, 100000u);
}

} // namespace

namespace {

// A number of up to 16 bytes in the shapes that the quick look reads at
// once: a sign or none, digits with a point anywhere or none, an exponent
// of one to five digits (five are for the slower ways) with a sign or none.
std::string shortNumber(std::mt19937_64& random, std::uint64_t digits, int digitCount, int point, int exponent,
                        int exponentDigits)
{
    std::string text;
    const int sign = static_cast<int>(random() % 3);
    if (sign == 1) text += '-';
    if (sign == 2) text += '+';
    std::string written(static_cast<std::size_t>(digitCount), '0');
    for (int i = digitCount - 1; i >= 0; --i, digits /= 10) written[static_cast<std::size_t>(i)] = static_cast<char>('0' + digits % 10);
    if (point >= 0) written.insert(static_cast<std::size_t>(point), 1, '.');
    text += written;
    if (exponentDigits > 0) {
        text += random() % 2 ? 'e' : 'E';
        if (exponent < 0) text += '-';
        else if (random() % 2) text += '+';
        std::string value = std::to_string(exponent < 0 ? -exponent : exponent);
        while (static_cast<int>(value.size()) < exponentDigits) value.insert(0, 1, '0');
        text += value;
    }
    return text;
}

// Short numbers of every shape, paired with the same value written
// otherwise, with values near it and near the tolerance, and with numbers
// of another shape: every quick result agrees with the rules, and the pairs
// of one value or clear of the tolerance are nearly all decided.
TEST_F(ClosenessTest, ShortNumbersOfEveryShapeAgreeWithTheFullRules)
{
    std::mt19937_64 random(33);
    AgreementCheck agreement;
    std::size_t pairs = 0, decided = 0;
    for (int n = 0; n < 200000; ++n) {
        const int digitCount = 1 + static_cast<int>(random() % 14);
        std::uint64_t limit = 1;
        for (int i = 0; i < digitCount; ++i) limit *= 10;
        const std::uint64_t digits = random() % limit;
        const int point = random() % 4 == 0 ? -1 : static_cast<int>(random() % static_cast<std::uint64_t>(digitCount + 1));
        const int exponentDigits = random() % 2 ? 0 : 1 + static_cast<int>(random() % 5);
        int exponent = 0;
        if (exponentDigits > 0) {
            const int largest = exponentDigits == 1 ? 9 : 40;
            exponent = static_cast<int>(random() % static_cast<std::uint64_t>(2 * largest + 1)) - largest;
        }
        const std::string answer = shortNumber(random, digits, digitCount, point, exponent, exponentDigits);
        if (answer.size() > 16) continue;
        // The same value with its point moved and the exponent changed to
        // match, a few units of its last digit away, near 0.001 away, or any.
        std::string output;
        switch (random() % 4) {
        case 0: {
            const int shift = static_cast<int>(random() % 3);
            std::uint64_t scaled = digits;
            for (int i = 0; i < shift; ++i) scaled *= 10;
            output = shortNumber(random, scaled, digitCount + shift, point < 0 ? -1 : point, exponent,
                                 exponentDigits);
            break;
        }
        case 1:
            output = shortNumber(random, (digits + random() % 7 + limit - 3) % limit, digitCount, point, exponent,
                                 exponentDigits);
            break;
        case 2: {
            char written[64];
            const double value = std::strtod(withoutSpaces(answer).c_str(), nullptr);
            std::snprintf(written, sizeof written, random() % 2 ? "%.6f" : "%g",
                          value + (random() % 2 ? 0.001 : -0.001) * (0.999 + static_cast<double>(random() % 3) / 1000));
            output = written;
            break;
        }
        default:
            output = shortNumber(random, random() % 100000, 1 + static_cast<int>(random() % 5),
                                 static_cast<int>(random() % 3) - 1, static_cast<int>(random() % 11) - 5,
                                 static_cast<int>(random() % 3));
            break;
        }
        const Closeness quick = agreement.check(answer, output);
        ++pairs;
        if (quick != Closeness::Unknown) ++decided;
    }
    agreement.expectNoDisagreement();
    EXPECT_GE(decided * 100, pairs * 90) << decided << " of " << pairs << " decided";
}

// The ends of what the quick look reads at once: the longest texts, twelve
// and thirteen digits, exponents of four and five digits and beyond the
// conversion's range, powers of ten where the units run out, zeros of both
// signs, a lone point, signs in the wrong place.
TEST_F(ClosenessTest, TheEndsOfTheShortShapesAgreeWithTheFullRules)
{
    const char* const texts[] = {
        "0", "-0", "+0", ".", "-.", "+.", "0.", "-0.000000", "1", "-1", "1e0", "1E+0000", "1e-0000", "1e00000",
        "0e4998", "0e4999", "0e-4999", "1e4999", "9e-9999", "1e19", "1e16", "1e-16", "1e-19", "1e-20", "0.001",
        "-0.001", "0.0010000", "1e-3", "1.e-3", ".1e-2", "123456789012", "1234567890123", "-123456789012",
        "123456.789012", "1234567.890123", "12345678901.2", "9999999999.99", "8000.000000", "-7999.9995",
        "+07999.9990", "16777216", "16777217", "16777216.0001", "1.5e3", "1500", "1.5e+03", "15E2", "-1.5e-7",
        "1.5e-07", "5e-324", "3.4e38", "1e+", "1e-", "1e", "e5", "-e5", "1-e5", "1e5-", "1e+-5", "1.2.3", "1e5e5",
        "1e5.0", "--1", "+-1", "1 ", " 1", "1\t", "0000000000000001", "000000000000.1", "1234567890123456",
    };
    AgreementCheck agreement;
    for (const char* answer : texts)
        for (const char* output : texts) agreement.check(answer, output);
    agreement.expectNoDisagreement();
    // What must be decided: one value written otherwise.
    const char* const settled[][2] = {
        {"-61840.000000", "-61840"}, {"0.000050", "5.0423e-05"}, {"-6573.087595", "-6.573087595e+03"},
        {"3.404500", "+00003.4045"}, {"-5104.855500", "-05104.8555"}, {"0.000000", "-0"}, {"1e-3", "0.001"},
    };
    for (const auto& pair : settled) {
        SCOPED_TRACE(pairName(pair[0], pair[1]));
        EXPECT_EQ(checker::closenessAsWritten(library::Text(pair[0]), library::Text(pair[1])), Closeness::Within);
    }
}

} // namespace
