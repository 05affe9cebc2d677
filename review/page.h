// The review page of a decisions journal as HTML: one page of pending (or
// decided) pairs that match the filters, each with its two lines aligned and
// the difference marked, forms to decide one pair or all the pairs shown;
// above them the pairs just decided and the tests that met them, to rejudge.
// Pure text in, text out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal.h"

namespace review {

inline constexpr std::size_t pairsPerPage = 100;

// One view of the page, as its address asks for it.
struct PageView {
    bool decided = false; // the decided pairs instead of the pending ones
    std::string text;     // the filters as typed (UTF-8)
    std::string test;
    std::size_t page = 1; // from 1
};

// Text for HTML: & < > " ' escaped; control characters as the console's
// symbols for their bytes (a line end too), characters that show nothing of
// their own or turn the text around (direction overrides, zero-width and
// other format characters) and bytes that are no UTF-8 as U+FFFD. Every
// text the page repeats, sent or kept, goes through it.
std::string escapeHtml(std::string_view utf8);

// Text for a query of an address: every byte but letters, digits and -_.~ as %XX.
std::string escapeQuery(std::string_view text);

// The address of a view (token included), with `decided` as the pairs just decided.
std::string viewAddress(const PageView& view, const std::string& token, const std::vector<std::int64_t>& decided = {});

// The whole page: `shown` is the view's page of pairs, `decided` the pairs
// just decided. Every form carries `token`; `journalName` names the journal.
std::string renderReviewPage(const journal::PairPage& shown, const std::vector<journal::PairRecord>& decided,
                             const PageView& view, const std::string& token, const std::string& journalName);

// The answer to a decision refused because its pairs were decided otherwise
// since the page showed them (409): the pairs as they stand now, who decided
// them and when, each with its forms to decide again.
std::string renderConflictPage(const std::vector<journal::PairRecord>& current, const PageView& view,
                               const std::string& token);

// A short page for an error answer (400, 403, 404, 413, 503 and the like).
std::string renderErrorPage(std::string_view message);

} // namespace review
