// The review page of a decisions journal as HTML: pending pairs first, each
// with its two lines aligned and the differing characters marked, forms to
// decide it; decided pairs below with an undo. Pure text in, text out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "journal/journal.h"

namespace review {

// Text for HTML: & < > " ' escaped; bytes that are no UTF-8 become U+FFFD.
std::string escapeHtml(std::string_view utf8);

// The whole page. Every form carries `token`; `journalPath` names the file.
std::string renderReviewPage(const std::vector<journal::PairRecord>& records, const std::string& token,
                             const std::string& journalPath);

// A short page for an error answer (403, 400, 404, 500).
std::string renderErrorPage(std::string_view message);

} // namespace review
