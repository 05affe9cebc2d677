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

// Text for HTML: & < > " ' escaped; bytes that are no UTF-8 become U+FFFD.
std::string escapeHtml(std::string_view utf8);

// Text for a query of an address: every byte but letters, digits and -_.~ as %XX.
std::string escapeQuery(std::string_view text);

// The address of a view (token included), with `decided` as the pairs just decided.
std::string viewAddress(const PageView& view, const std::string& token, const std::vector<std::int64_t>& decided = {});

// The whole page: `shown` is the view's page of pairs, `decided` the pairs
// just decided. Every form carries `token`; `journalName` names the journal.
std::string renderReviewPage(const journal::PairPage& shown, const std::vector<journal::PairRecord>& decided,
                             const PageView& view, const std::string& token, const std::string& journalName);

// A short page for an error answer (403, 400, 404, 500).
std::string renderErrorPage(std::string_view message);

} // namespace review
