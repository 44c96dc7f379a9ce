// The file header as PDF/A wants it: "%PDF-1.n" (n from 0 to 7) alone on the
// first line, then a comment line of at least four bytes above 127. Judged
// on what a full save will write when the next save is one, else on the
// bytes as read.
#pragma once

namespace dovel_cos::document {
class Document;
}  // namespace dovel_cos::document

namespace dovel_preflight::header {

struct Verdict {
    bool version_bad = false;  // no "%PDF-1.0" to "%PDF-1.7" header line
    bool comment_bad = false;  // no binary comment line after it
    bool operator==(const Verdict&) const = default;
};

// Looks at no more than the header line and the five bytes after it.
Verdict check(const dovel_cos::document::Document& doc);

}  // namespace dovel_preflight::header
