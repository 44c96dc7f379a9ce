#include "testing/generated_files.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace dovel_testing {

namespace {

std::string deflate(const std::string& s) {
    uLongf n = compressBound(s.size());
    std::string out(n, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(s.data()), s.size());
    out.resize(n);
    return out;
}

void put_be(std::string& s, std::uint64_t v, int width) {
    for (int k = width - 1; k >= 0; --k) s += static_cast<char>((v >> (8 * k)) & 0xFF);
}

void put_flate_stream(std::string& s, std::uint32_t num, const std::string& dict_keys, const std::string& data) {
    const std::string z = deflate(data);
    s += fmt::format("{} 0 obj\n<< {}/Length {} /Filter /FlateDecode >>\nstream\n", num, dict_keys, z.size());
    s += z;
    s += "\nendstream\nendobj\n";
}

}  // namespace

namespace {

std::string paged(int pages, int per_objstm, bool form) {
    const auto count = static_cast<std::uint32_t>(std::max(pages, 0));
    const auto per = static_cast<std::uint32_t>(std::max(per_objstm, 1));
    std::string s = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    const std::uint32_t first_page = 3, first_content = first_page + count;
    // With a form: links, widgets, the form, the script and its name tree
    // after the contents, the script's text a plain stream.
    constexpr std::uint32_t kLinksPerPage = 10, kFields = 300;
    const std::uint32_t first_link = first_content + count;
    const std::uint32_t first_widget = first_link + (form ? count * kLinksPerPage : 0);
    const std::uint32_t acroform = first_widget + kFields, script = acroform + 1, action = script + 1,
                        names = action + 1;
    const std::uint32_t first_objstm = form ? names + 1 : first_content + count;
    const std::uint32_t extras = form ? count * kLinksPerPage + kFields + 3 : 0;
    const std::uint32_t objstms = (count + 2 + extras + per - 1) / per;
    const std::uint32_t xref_num = first_objstm + objstms;
    // Cross-reference rows: type, offset or stream number, generation or index.
    std::vector<std::tuple<int, std::uint64_t, std::uint32_t>> rows(xref_num + 1, {0, 0, 0});
    rows[0] = {0, 0, 65535};
    std::vector<std::pair<std::uint32_t, std::string>> members;
    members.push_back({1, form ? fmt::format("<< /Type /Catalog /Pages 2 0 R /AcroForm {} 0 R "
                                             "/Names << /JavaScript {} 0 R >> >>",
                                             acroform, names)
                               : std::string("<< /Type /Catalog /Pages 2 0 R >>")});
    std::string kids;
    for (std::uint32_t i = 0; i < count; ++i) kids += fmt::format("{} 0 R ", first_page + i);
    members.push_back({2, fmt::format("<< /Type /Pages /Count {} /Kids [{}] >>", count, kids)});
    std::string widgets;
    for (std::uint32_t k = 0; k < (form ? kFields : 0); ++k) widgets += fmt::format("{} 0 R ", first_widget + k);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string annots;
        if (form) {
            for (std::uint32_t k = 0; k < kLinksPerPage; ++k)
                annots += fmt::format("{} 0 R ", first_link + i * kLinksPerPage + k);
            if (i + 1 == count) annots += widgets;
            annots = "/Annots [" + annots + "] ";
        }
        members.push_back({first_page + i, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                                                       "/Contents {} 0 R /Resources << >> {}>>",
                                                       first_content + i, annots)});
    }
    if (form) {
        for (std::uint32_t i = 0; i < count; ++i)
            for (std::uint32_t k = 0; k < kLinksPerPage; ++k)
                members.push_back({first_link + i * kLinksPerPage + k,
                                   fmt::format("<< /Type /Annot /Subtype /Link /Rect [72 {} 200 {}] /Border [0 0 0] "
                                               "/Dest [{} 0 R /Fit] >>",
                                               100 + k * 20, 115 + k * 20, first_page + (i + k + 1) % count)});
        for (std::uint32_t k = 0; k < kFields; ++k)
            members.push_back({first_widget + k,
                               fmt::format("<< /Type /Annot /Subtype /Widget /FT /Tx /T (field{}) /V (value {}) "
                                           "/Rect [72 {} 300 {}] /P {} 0 R /DA (/Helv 10 Tf 0 g) >>",
                                           k, k, 100 + k % 20 * 30, 120 + k % 20 * 30, first_page + count - 1)});
        members.push_back({acroform, fmt::format("<< /Fields [{}] /DA (/Helv 0 Tf 0 g) >>", widgets)});
        members.push_back({action, fmt::format("<< /S /JavaScript /JS {} 0 R >>", script)});
        members.push_back({names, fmt::format("<< /Names [(init) {} 0 R] >>", action)});
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        rows[first_content + i] = {1, s.size(), 0};
        put_flate_stream(s, first_content + i, "",
                         fmt::format("BT /F1 12 Tf 72 720 Td (Page {}) Tj ET 0 0 m 100 100 l S", i + 1));
    }
    if (form) {
        rows[script] = {1, s.size(), 0};
        put_flate_stream(s, script, "", "var total = 0; for (var i = 0; i < 1000; i++) total += i;");
    }
    for (std::uint32_t k = 0; k < objstms; ++k) {
        std::string head, body;
        const std::size_t from = std::size_t{k} * per, to = std::min<std::size_t>(from + per, members.size());
        for (std::size_t i = from; i < to; ++i) {
            head += fmt::format("{} {} ", members[i].first, body.size());
            body += members[i].second + "\n";
            rows[members[i].first] = {2, first_objstm + k, static_cast<std::uint32_t>(i - from)};
        }
        rows[first_objstm + k] = {1, s.size(), 0};
        put_flate_stream(s, first_objstm + k, fmt::format("/Type /ObjStm /N {} /First {} ", to - from, head.size()),
                         head + body);
    }
    rows[xref_num] = {1, s.size(), 0};
    std::string data;
    for (auto [t, f2, f3] : rows) {
        data += static_cast<char>(t);
        put_be(data, f2, 4);
        put_be(data, f3, 2);
    }
    const std::uint64_t at = s.size();
    put_flate_stream(s, xref_num, fmt::format("/Type /XRef /W [1 4 2] /Size {} /Root 1 0 R ", xref_num + 1), data);
    s += fmt::format("startxref\n{}\n%%EOF\n", at);
    return s;
}

}  // namespace

std::string paged_file(int pages, int per_objstm) { return paged(pages, per_objstm, false); }

std::string paged_form_file(int pages, int per_objstm) { return paged(pages, per_objstm, true); }

std::string headers_only_file(bool one_page, std::size_t size) {
    std::string s = fmt::format(
        "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
        "2 0 obj\n<< /Type /Pages /Kids [{}] /Count {} >>\nendobj\n",
        one_page ? "3 0 R" : "", one_page ? 1 : 0);
    const std::string filler(160, 'x');
    for (std::uint32_t n = 3; s.size() < size; ++n)
        s += fmt::format("{} 0 obj\n<< /Type /Thing /Name ({}) /Next {} 0 R >>\nendobj\n", n, filler, n + 1);
    s += "trailer\n<< /Root 1 0 R >>\nstartxref\n999999999999\n%%EOF\n";
    return s;
}

std::string text_content(std::size_t target) {
    std::string s;
    for (int line = 0; s.size() < target; ++line) {
        s += "BT\n/F1 9.5 Tf\n1 0 0 1 72 " + std::to_string(720 - line % 60 * 12) + " Tm\n";
        s += "[(The quick brown) -250 (fox jumps over) -333.5 (the lazy dog) 120 (, again.)] TJ\n";
        s += "0 -11.4 Td\n(Plain shown text with \\(escapes\\) in it) Tj\nET\n";
    }
    return s;
}

std::string path_content(std::size_t target) {
    std::string s;
    for (int k = 0; s.size() < target; ++k) {
        double x = k % 500 * 1.25, y = k % 700 * 0.75;
        s += "q 0.5 w 0.2 0.4 0.6 RG " + std::to_string(x) + " " + std::to_string(y) + " m\n";
        s += "10.5 20.25 30.125 40 50.5 60.75 c 100 200 l 12 13 14 15 re\n";
        s += "1 0 0 1 3.5 -2.25 cm 0 0 1 1 re f* S Q\n";
    }
    return s;
}

double status_mib(const char* field) {
    std::ifstream f("/proc/self/status");
    const std::string_view key(field);
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
    return 0;
}

void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace dovel_testing
