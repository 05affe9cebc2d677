// Pages of pairs and decisions for many pairs: the SQLite and MariaDB
// journals' own queries and the interface's in-memory defaults, held to the
// same cases.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "journal/journal.h"
#include "support/scratch.h"
#ifdef CHECKER_WITH_MARIADB
#include "support/mariadb_server.h"
#endif

namespace {

using journal::Decided;
using journal::Journal;
using journal::LinePair;
using journal::PairPage;
using journal::PairQuery;
using journal::PairRecord;
using journal::PairState;
using journal::Sighting;
using testing_support::Scratch;

// A journal that has only the four required operations, so that lookupRun,
// query and decideAll are the interface's defaults.
class PlainJournal final : public Journal {
public:
    explicit PlainJournal(std::unique_ptr<Journal> inner) : inner_(std::move(inner)) {}
    std::optional<PairState> lookup(const LinePair& pair, std::string& error) override
    {
        return inner_->lookup(pair, error);
    }
    std::vector<std::int64_t> recordRun(const std::vector<LinePair>& pairs, const Sighting& sighting,
                                        std::string& error) override
    {
        return inner_->recordRun(pairs, sighting, error);
    }
    std::optional<std::vector<PairRecord>> list(std::string& error) override { return inner_->list(error); }
    journal::Decided decide(std::int64_t id, PairState seen, PairState state, const std::string& by,
                            std::string& error) override
    {
        return inner_->decide(id, seen, state, by, error);
    }

private:
    std::unique_ptr<Journal> inner_;
};

enum class Kind { Sqlite, InMemory, Mariadb };

class Query : public testing::TestWithParam<Kind> {
protected:
    void SetUp() override
    {
        std::string error;
        std::string name = scratch_.path("decisions.sqlite");
#ifdef CHECKER_WITH_MARIADB
        if (GetParam() == Kind::Mariadb) {
            static std::string why;
            static std::unique_ptr<testing_support::MariadbServer> server =
                testing_support::MariadbServer::start({}, why);
            if (!server) GTEST_SKIP() << why;
            static int databases = 0;
            name = server->freshDatabase("query_" + std::to_string(++databases));
        }
#endif
        std::unique_ptr<Journal> opened = journal::openJournal(name, error);
        ASSERT_TRUE(opened) << error;
        journal_ = GetParam() != Kind::InMemory ? std::move(opened) : std::make_unique<PlainJournal>(std::move(opened));
        // Pairs 1 to 250: "v<i> = 'a'" against "V<i>='A'", met in test i % 3;
        // pair 7 also in a second test, by a run that ejudge names.
        for (int i = 1; i <= 250; ++i) {
            std::string n = std::to_string(i);
            Sighting test{"tests/" + std::to_string(i % 3) + ".in", "tests/" + std::to_string(i % 3) + ".ans"};
            ASSERT_EQ(journal_->recordRun({{"v" + n + " = 'a'", "V" + n + "='A'"}}, test, error).size(), 1u) << error;
        }
        ASSERT_EQ(journal_->recordRun({{"v7 = 'a'", "V7='A'"}}, {"extra/7.in", "extra/7.ans", "EJUDGE_RUN_ID=57 EJUDGE_TEST_NUM=3"},
                                      error)
                      .size(),
                  1u);
    }

    PairPage run(const PairQuery& query)
    {
        std::string error;
        std::optional<PairPage> page = journal_->query(query, error);
        EXPECT_TRUE(page) << error;
        return page.value_or(PairPage{});
    }

    static std::vector<std::int64_t> ids(const PairPage& page)
    {
        std::vector<std::int64_t> out;
        for (const PairRecord& record : page.records) out.push_back(record.id);
        return out;
    }

    Scratch scratch_;
    std::unique_ptr<Journal> journal_;
};

TEST_P(Query, PagesFiltersAndIds)
{
    std::string error;
    ASSERT_EQ(journal_->decideAll({5, 6}, PairState::Pending, PairState::Identical, "jury", error), Decided::Recorded) << error;
    struct Case {
        const char* name;
        PairQuery query;
        std::size_t total;
        std::vector<std::int64_t> ids; // the first few of the page
        std::size_t size;
    };
    auto query = [](auto change) {
        PairQuery q;
        change(q);
        return q;
    };
    const Case cases[] = {
        {"first page", query([](PairQuery&) {}), 248, {1, 2, 3, 4, 7}, 100},
        {"third page", query([](PairQuery& q) { q.offset = 200; }), 248, {203, 204}, 48},
        {"past the end", query([](PairQuery& q) { q.offset = 300; }), 248, {}, 0},
        {"decided, latest first", query([](PairQuery& q) { q.decided = true; }), 2, {6, 5}, 2},
        {"text in the output line", query([](PairQuery& q) { q.text = "v12 "; }), 1, {12}, 1},
        {"text in the answer line", query([](PairQuery& q) { q.text = "V24"; }), 11, {24, 240, 241}, 11},
        {"text matches bytes exactly", query([](PairQuery& q) { q.text = "v12="; }), 0, {}, 0},
        {"test name", query([](PairQuery& q) { q.test = "extra/"; }), 1, {7}, 1},
        {"run", query([](PairQuery& q) { q.test = "RUN_ID=57"; }), 1, {7}, 1},
        {"test and text", query([](PairQuery& q) { q.test = "tests/0.ans"; q.text = "v1"; q.limit = 5; }), 36,
         {12, 15, 18, 102, 105}, 5},
        {"ids in either state", query([](PairQuery& q) { q.ids = {250, 5, 999}; }), 2, {250, 5}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PairPage page = run(c.query);
        EXPECT_EQ(page.total, c.total);
        EXPECT_EQ(page.records.size(), c.size);
        std::vector<std::int64_t> got = ids(page);
        got.resize(std::min(got.size(), c.ids.size()));
        EXPECT_EQ(got, c.ids);
    }
    // Each record comes with all its tests.
    PairQuery seven;
    seven.ids = {7};
    PairPage page = run(seven);
    ASSERT_EQ(page.records.size(), 1u);
    ASSERT_EQ(page.records[0].tests.size(), 2u);
    EXPECT_EQ(page.records[0].tests[0].input, "extra/7.in");
    EXPECT_EQ(page.records[0].tests[0].run, "EJUDGE_RUN_ID=57 EJUDGE_TEST_NUM=3");
    EXPECT_EQ(page.records[0].tests[1].run, "");
    EXPECT_EQ(page.records[0].tests[1].answer, "tests/1.ans");
    EXPECT_EQ(page.records[0].runs, 2);
}

TEST_P(Query, OneDecisionForManyPairs)
{
    std::string error;
    ASSERT_EQ(journal_->decideAll({1, 2, 3}, PairState::Pending, PairState::Different, "jury", error), Decided::Recorded)
        << error;
    PairQuery decided;
    decided.decided = true;
    PairPage page = run(decided);
    ASSERT_EQ(page.total, 3u);
    for (const PairRecord& record : page.records) {
        EXPECT_EQ(record.state, PairState::Different);
        EXPECT_EQ(record.decidedBy, "jury");
    }
    ASSERT_EQ(journal_->decideAll({1, 2}, PairState::Different, PairState::Pending, "jury", error), Decided::Recorded)
        << error;
    EXPECT_EQ(run(decided).total, 1u);
    // A pair that does not exist: refused with its number.
    EXPECT_EQ(journal_->decideAll({4, 9999}, PairState::Pending, PairState::Identical, "jury", error), Decided::NoPair);
    EXPECT_NE(error.find("9999"), std::string::npos) << error;
    if (GetParam() != Kind::InMemory) {
        // A journal with transactions decides all or none.
        EXPECT_EQ(run(decided).total, 1u);
    }
}

// Two jurors with the same page: a decision names the state its pair was
// shown in, and one taken on a state that has changed since writes nothing.
TEST_P(Query, ADecisionOnAStateThatChangedSinceIsRefused)
{
    std::string error;
    auto record = [&](std::int64_t id) {
        PairQuery one;
        one.ids = {id};
        PairPage page = run(one);
        return page.records.empty() ? PairRecord{} : page.records[0];
    };
    ASSERT_EQ(journal_->decide(1, PairState::Pending, PairState::Identical, "first", error), Decided::Recorded) << error;
    EXPECT_EQ(journal_->decide(1, PairState::Pending, PairState::Different, "second", error), Decided::Changed);
    EXPECT_NE(error.find("пара 1 решена иначе"), std::string::npos) << error;
    EXPECT_EQ(record(1).state, PairState::Identical);
    EXPECT_EQ(record(1).decidedBy, "first");
    // The same decision once more (a form sent twice, two jurors agreeing)
    // is recorded, and keeps who took it first.
    EXPECT_EQ(journal_->decide(1, PairState::Pending, PairState::Identical, "second", error), Decided::Recorded);
    EXPECT_EQ(record(1).decidedBy, "first");
    // Taken on the state that stands now, it goes through.
    EXPECT_EQ(journal_->decide(1, PairState::Identical, PairState::Different, "second", error), Decided::Recorded)
        << error;
    EXPECT_EQ(record(1).state, PairState::Different);
    EXPECT_EQ(record(1).decidedBy, "second");
    // An undo taken on the older decision is refused too.
    EXPECT_EQ(journal_->decide(1, PairState::Identical, PairState::Pending, "first", error), Decided::Changed);
    EXPECT_EQ(record(1).state, PairState::Different);

    // Many pairs at once, one of them decided meanwhile: refused, and with
    // transactions none of them written.
    ASSERT_EQ(journal_->decide(3, PairState::Pending, PairState::Different, "first", error), Decided::Recorded);
    EXPECT_EQ(journal_->decideAll({2, 3, 4}, PairState::Pending, PairState::Identical, "second", error),
              Decided::Changed);
    EXPECT_EQ(record(3).state, PairState::Different);
    if (GetParam() != Kind::InMemory) {
        EXPECT_EQ(record(2).state, PairState::Pending);
        EXPECT_EQ(record(4).state, PairState::Pending);
    }
}

// What a run learns of its pairs in one call: ids, states and whether this
// very run has met each before (a rejudge).
TEST_P(Query, ARunsPairsAreLookedUpTogether)
{
    std::string error;
    const Sighting rejudged{"tests/1.in", "tests/1.ans", "/judgings/9/feedback"};
    const LinePair met{"v1 = 'a'", "V1='A'"}, decided{"v2 = 'a'", "V2='A'"}, unknown{"new = 1", "NEW=2"};
    ASSERT_EQ(journal_->recordRun({met}, rejudged, error).size(), 1u) << error;
    ASSERT_EQ(journal_->decide(2, PairState::Pending, PairState::Identical, "jury", error), Decided::Recorded);
    std::optional<std::vector<journal::PairStatus>> statuses =
        journal_->lookupRun({unknown, met, decided, {"v1 = 'a'", "V1='A' "}}, rejudged, error);
    ASSERT_TRUE(statuses) << error;
    ASSERT_EQ(statuses->size(), 4u);
    const bool knowsMore = GetParam() != Kind::InMemory;
    EXPECT_EQ((*statuses)[0].state, std::nullopt);
    EXPECT_EQ((*statuses)[0].id, 0);
    EXPECT_FALSE((*statuses)[0].seenByRun);
    EXPECT_EQ((*statuses)[1].state, PairState::Pending);
    EXPECT_EQ((*statuses)[1].id, knowsMore ? 1 : 0);
    EXPECT_EQ((*statuses)[1].seenByRun, knowsMore);
    EXPECT_EQ((*statuses)[2].state, PairState::Identical);
    EXPECT_EQ((*statuses)[2].id, knowsMore ? 2 : 0);
    EXPECT_FALSE((*statuses)[2].seenByRun);
    // The exact bytes count: a blank more is another pair.
    EXPECT_EQ((*statuses)[3].state, std::nullopt);
    // Another run of the same test, and a sighting that names no run, have
    // not seen it.
    statuses = journal_->lookupRun({met}, {"tests/1.in", "tests/1.ans", "/judgings/10/feedback"}, error);
    ASSERT_TRUE(statuses) << error;
    EXPECT_FALSE((*statuses)[0].seenByRun);
    ASSERT_EQ(journal_->recordRun({met}, {"tests/1.in", "tests/1.ans"}, error).size(), 1u) << error;
    statuses = journal_->lookupRun({met}, {"tests/1.in", "tests/1.ans"}, error);
    ASSERT_TRUE(statuses) << error;
    EXPECT_FALSE((*statuses)[0].seenByRun);
    EXPECT_EQ(journal_->lookupRun({}, rejudged, error)->size(), 0u);
}

#ifdef CHECKER_WITH_MARIADB
INSTANTIATE_TEST_SUITE_P(Journal, Query, testing::Values(Kind::Sqlite, Kind::InMemory, Kind::Mariadb),
#else
INSTANTIATE_TEST_SUITE_P(Journal, Query, testing::Values(Kind::Sqlite, Kind::InMemory),
#endif
                         [](const testing::TestParamInfo<Kind>& info) {
                             return info.param == Kind::Sqlite     ? "Sqlite"
                                    : info.param == Kind::InMemory ? "InMemory"
                                                                   : "Mariadb";
                         });

} // namespace
