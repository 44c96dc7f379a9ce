// Tests and benchmarks only: builds small PDF files in memory together with
// the cross-reference index that describes them, so that the document store
// can be exercised without the opening code.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "filters/flate.h"

namespace dovel_cos::document::testing {

class TestFile {
public:
    TestFile() { text_ = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"; }

    // Appends raw bytes.
    TestFile& raw(const std::string& s) {
        text_ += s;
        return *this;
    }
    // Appends "num gen obj body endobj" and indexes it as in use there.
    std::uint64_t object(std::uint32_t num, const std::string& body, std::uint16_t gen = 0) {
        std::uint64_t at = text_.size();
        text_ += fmt::format("{} {} obj\n{}\nendobj\n", num, gen, body);
        entries_[num] = xref::XrefEntry::in_use(at, gen);
        return at;
    }
    // Appends an uncompressed object stream `num` holding `members` (number,
    // body) and indexes each member as compressed in it.
    std::uint64_t object_stream(std::uint32_t num, const std::vector<std::pair<std::uint32_t, std::string>>& members,
                                const std::string& extra_dict = "", bool flate = false) {
        std::string head, body;
        for (std::size_t i = 0; i < members.size(); ++i) {
            head += fmt::format("{} {} ", members[i].first, body.size());
            body += members[i].second + "\n";
            entries_[members[i].first] =
                xref::XrefEntry::compressed(num, static_cast<std::uint32_t>(i));
        }
        std::string data = head + body;
        std::string dict = fmt::format("/Type /ObjStm /N {} /First {}{}", members.size(), head.size(), extra_dict);
        return stream(num, dict, data, flate);
    }
    // Appends a stream object with `dict_entries` and `data` (Flate-encoded
    // when asked); /Length is added.
    std::uint64_t stream(std::uint32_t num, const std::string& dict_entries, const std::string& data,
                         bool flate = false) {
        std::string bytes = data;
        std::string dict = dict_entries;
        if (flate) {
            std::vector<std::uint8_t> in(data.begin(), data.end());
            auto z = dovel_filters::flate::encode(in);
            bytes.assign(z.begin(), z.end());
            dict += " /Filter /FlateDecode";
        }
        return object(num, fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", dict, bytes.size(), bytes));
    }
    // Sets (or replaces) the index entry of a number.
    void entry(std::uint32_t num, xref::XrefEntry e) { entries_[num] = e; }
    void drop_entry(std::uint32_t num) { entries_.erase(num); }

    std::string& text() { return text_; }
    const std::map<std::uint32_t, xref::XrefEntry>& entries() const { return entries_; }

    bytes::Buffer buffer() const {
        return std::make_shared<const std::vector<std::uint8_t>>(text_.begin(), text_.end());
    }
    // A handle over the bytes with a merged index of the entries.
    Document document() const {
        Document d(buffer());
        d.xref = std::make_shared<const xref::XrefIndex>(xref::XrefIndex::merged(entries_));
        std::uint32_t highest = entries_.empty() ? 0 : entries_.rbegin()->first;
        d.next_num = highest + 1;
        return d;
    }

private:
    std::string text_;
    std::map<std::uint32_t, xref::XrefEntry> entries_;
};

}  // namespace dovel_cos::document::testing
