// normalizeLine and parseReal on lines of the full 255 characters, the
// longest that the reader hands over; normalizeLine each way on lines of a
// dump's length with quotes and brackets; closenessAsWritten on pairs of
// numbers as solutions write them.
#include <benchmark/benchmark.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "checker/normalize.h"
#include "checker/realnumber.h"
#include "library/runframe.h"
#include "library/text.h"

namespace {

// Built by appending: operator+ on strings trips a false -Wrestrict in g++ 12.
std::string joined(std::initializer_list<std::string_view> pieces)
{
    std::string text;
    for (std::string_view piece : pieces) text.append(piece);
    return text;
}

std::string repeatTo255(std::string_view piece)
{
    std::string line;
    while (line.size() < library::Text::capacity) line += piece;
    line.resize(library::Text::capacity);
    return line;
}

// Normalization rewrites its line, so every iteration starts from a copy;
// the copy alone is measured too.
void normalize(benchmark::State& state, const std::string& source)
{
    const library::Text original(source);
    for (auto _ : state) {
        library::Text line = original;
        benchmark::DoNotOptimize(line.data());
        checker::normalizeLine(line);
        benchmark::DoNotOptimize(line);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(source.size()));
}

// The form of a line of a dump's length, written into another text, the
// widest way the processor allows up to `width`.
void normalizeWidth(benchmark::State& state, const std::string& source, checker::NormalizeWidth width)
{
    const library::Text line(source);
    for (auto _ : state) {
        library::Text form;
        checker::normalizeLine(line, form, width);
        benchmark::DoNotOptimize(form);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(source.size()));
}

// The quick look at a pair of numbers, as the dump comparison makes it.
void closeness(benchmark::State& state, const std::string& answer, const std::string& output)
{
    library::prepareFloatingPoint();
    const library::Text a(answer), o(output);
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(o);
        const checker::Closeness result = checker::closenessAsWritten(a, o);
        benchmark::DoNotOptimize(result);
    }
}

void copyOnly(benchmark::State& state)
{
    const library::Text original(repeatTo255("x"));
    for (auto _ : state) {
        library::Text line = original;
        benchmark::DoNotOptimize(line.data());
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(copyOnly);

void parse(benchmark::State& state, const std::string& text)
{
    library::prepareFloatingPoint();
    for (auto _ : state) {
        checker::ParsedReal parsed = checker::parseReal(text);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

// The same texts in the software extended arithmetic, which the program
// uses where there is no x87 (on x86-64 it judges with the x87).
void parseSoftware(benchmark::State& state, const std::string& text)
{
    for (auto _ : state) {
        checker::ParsedReal parsed = checker::software::parseReal(text);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void convertAndCompareSoftware(benchmark::State& state)
{
    const std::string x = "1.0005";
    const std::string y = "1.0014";
    for (auto _ : state) {
        auto a = checker::software::toSingle(checker::software::parseReal(x).value);
        auto b = checker::software::toSingle(checker::software::parseReal(y).value);
        bool within = a && b && checker::software::withinTolerance(*a, *b);
        benchmark::DoNotOptimize(within);
    }
}
BENCHMARK(convertAndCompareSoftware);

void convertAndCompare(benchmark::State& state)
{
    library::prepareFloatingPoint();
    const std::string x = "1.0005";
    const std::string y = "1.0014";
    for (auto _ : state) {
        auto a = checker::toSingle(checker::parseReal(x).value);
        auto b = checker::toSingle(checker::parseReal(y).value);
        bool within = a && b && checker::withinTolerance(*a, *b);
        benchmark::DoNotOptimize(within);
    }
}
BENCHMARK(convertAndCompare);

} // namespace

BENCHMARK_CAPTURE(normalize, letters, repeatTo255("abcdefgh"));
BENCHMARK_CAPTURE(normalize, dump_line, repeatTo255("x = 'a b' [] y[ ]z; "));
BENCHMARK_CAPTURE(normalize, spaces, std::string(255, ' '));
BENCHMARK_CAPTURE(normalize, quoted, joined({"'", repeatTo255("a b [] ").substr(1)}));
BENCHMARK_CAPTURE(normalize, brackets, repeatTo255("[]"));

const std::string quotedLine = "name = 'Hello World'; i = '[ ]' + 12; x = 'it''s'";
const std::string bracketLine = "next = [  ][   ] [ ]prev name [] [44, 37]";
const std::string mixedLine = "MIN26(next:FLAG79-K68,Y)max=last";
BENCHMARK_CAPTURE(normalizeWidth, quoted_32, quotedLine, checker::NormalizeWidth::ThirtyTwo);
BENCHMARK_CAPTURE(normalizeWidth, quoted_16, quotedLine, checker::NormalizeWidth::Sixteen);
BENCHMARK_CAPTURE(normalizeWidth, quoted_8, quotedLine, checker::NormalizeWidth::Eight);
BENCHMARK_CAPTURE(normalizeWidth, brackets_32, bracketLine, checker::NormalizeWidth::ThirtyTwo);
BENCHMARK_CAPTURE(normalizeWidth, brackets_16, bracketLine, checker::NormalizeWidth::Sixteen);
BENCHMARK_CAPTURE(normalizeWidth, mixed_case_32, mixedLine, checker::NormalizeWidth::ThirtyTwo);
BENCHMARK_CAPTURE(normalizeWidth, mixed_case_16, mixedLine, checker::NormalizeWidth::Sixteen);

BENCHMARK_CAPTURE(closeness, one_shape, std::string("-668.7203"), std::string("-668.7200"));
BENCHMARK_CAPTURE(closeness, sixteen_places, std::string("6583.351710"), std::string("6583.3517098629917867"));
BENCHMARK_CAPTURE(closeness, exponent, std::string("-0.000140"), std::string("-1.396379039e-04"));
BENCHMARK_CAPTURE(closeness, stream_default, std::string("5982.000000"), std::string("5982"));
BENCHMARK_CAPTURE(closeness, sign_and_zeros, std::string("122.889198"), std::string("+00122.8892"));
BENCHMARK_CAPTURE(closeness, trailing_space, std::string("12.000000"), std::string("12 "));

BENCHMARK_CAPTURE(parse, short_number, std::string("3.14159"));
BENCHMARK_CAPTURE(parse, digits_255, std::string(255, '9'));
BENCHMARK_CAPTURE(parse, fraction_255, joined({"0.", std::string(247, '3'), "E-4000"}));
BENCHMARK_CAPTURE(parse, overflow_255, joined({std::string(250, '1'), "E4998"}));
BENCHMARK_CAPTURE(parse, spaces_255, joined({std::string(254, ' '), "7"}));
BENCHMARK_CAPTURE(parse, late_error_255, joined({std::string(254, '5'), "x"}));
BENCHMARK_CAPTURE(parse, exponent_small, std::string("-1.2345678E-300"));

BENCHMARK_CAPTURE(parseSoftware, short_number, std::string("3.14159"));
BENCHMARK_CAPTURE(parseSoftware, digits_255, std::string(255, '9'));
BENCHMARK_CAPTURE(parseSoftware, fraction_255, joined({"0.", std::string(247, '3'), "E-4000"}));
BENCHMARK_CAPTURE(parseSoftware, overflow_255, joined({std::string(250, '1'), "E4998"}));
BENCHMARK_CAPTURE(parseSoftware, exponent_small, std::string("-1.2345678E-300"));

BENCHMARK_MAIN();
