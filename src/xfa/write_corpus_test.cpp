// The datasets writer against the corpus, with xmllint and qpdf as
// independent checks, on every forms-xfa file with a datasets packet: one
// value written per bound field changes the packet only inside the changed
// elements, stays well-formed for xmllint, reads back and saves to a file
// qpdf accepts; the XML and XDP exports are well-formed, the XDP holds the
// packet's datasets, and importing the exported XML gives the same data
// again (xmllint's canonical form); a packet re-encoded in every encoding
// keeps its encoding when written. Generated forms with password fields
// lose their typed values on the way to a file.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <set>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "cos/object.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "xfa/data/build.h"
#include "xfa/data/import.h"
#include "xfa/data/merge.h"
#include "xfa/data/passwords.h"
#include "xfa/data/path.h"
#include "xfa/data/write.h"
#include "xfa/model.h"
#include "xfa/packets.h"
#include "xfa/script.h"
#include "xfa/xml.h"

namespace {

namespace write_corpus {

using dovel_cos::document::Document;
using dovel_xfa::data::DataPath;
using dovel_xfa::packets::PacketEncoding;

// One corpus file, loaded once by forms(). The relative path is the key into the tests' excused
// maps and the label in failure messages; the bytes are shared and const, so a test can open the
// same file repeatedly without reading it again.
struct Form {
    std::string rel;
    std::filesystem::path path;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

// Parses the shared bytes afresh on each call. The tests edit the Document they get, so they rely
// on this to start every round from the file's own content. The open error itself is dropped.
std::optional<Document> open(const Form& f) {
    auto doc = Document::open(f.bytes);
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

// Every forms-xfa file whose datasets packet we find.
std::vector<Form> forms() {
    // Files that cannot be read, opened or searched for a packet are left out silently, so the
    // counts in the tests cover only files that got through all of these steps.
    std::vector<Form> out;
    for (const auto& path : dovel_testing::corpus_pdfs("forms-xfa")) {
        auto bytes = dovel_testing::read_file(path);
        if (!bytes) continue;
        // The path is taken relative to the corpus root, which gives keys such as
        // "forms-xfa/name.pdf", the form used in the excused maps.
        Form f{std::filesystem::relative(path, dovel_testing::corpus_dir()).string(), path,
               std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes))};
        auto doc = open(f);
        if (!doc) continue;
        // The result has two layers: the lookup may fail, or succeed with no packet. Both must be
        // checked before the packet is used, and both drop the file.
        auto packet = dovel_xfa::data::import::datasets_packet(*doc);
        if (packet && *packet) out.push_back(std::move(f));
    }
    return out;
}

// True when anything the corpus tests depend on is absent. The password test builds its own input,
// so it does not call this and asks for qpdf alone.
bool skip_without_tools() {
    return !dovel_testing::corpus_available() || !dovel_testing::have_tool("xmllint") ||
           !dovel_testing::have_tool("qpdf");
}

// Only exit code 0 counts as accepted. The text goes through a file in the test's temporary
// directory, and callers reuse the same few names from one form to the next.
bool xmllint_accepts(const dovel_testing::TempDir& dir, const std::string& name,
                     const std::string& text) {
    const auto file = dir / name;
    dovel_testing::write_file(file, text.data(), text.size());
    return dovel_testing::run_tool({"xmllint", "--noout", file.string()}).exit_code == 0;
}

// Canonical XML settles attribute order, quoting and empty-element style, so two results can be
// compared as plain strings. A text xmllint refuses gives no value, and the caller must not treat
// two missing values as equal.
std::optional<std::string> canonical(const dovel_testing::TempDir& dir, const std::string& name,
                                     const std::string& text) {
    const auto file = dir / name;
    dovel_testing::write_file(file, text.data(), text.size());
    // White space between elements is formatting: an import keeps no
    // white-space-only text beside child elements.
    auto run = dovel_testing::run_tool({"xmllint", "--noblanks", "--c14n", file.string()});
    if (run.exit_code != 0) return std::nullopt;
    return run.out;
}

// Puts a packet inside the merge module's wrapper element, for packets that lean on namespace
// prefixes declared outside themselves. Callers try the bare text first and use this as the
// fallback.
std::string wrapped(const std::string& text) {
    return dovel_xfa::data::merge::wrap_head() + text +
           std::string(dovel_xfa::data::merge::kWrapTail);
}

// A failed lookup and an absent packet both come back as an empty string, so a caller cannot tell
// them apart here. The forms in use have already passed the same lookup in forms().
std::string packet_of(const Document& doc) {
    auto p = dovel_xfa::data::import::datasets_packet(doc);
    return p && *p ? (*p)->first : std::string();
}

// The SOM paths of the template's fields (unnamed containers transparent).
void field_soms(const std::vector<dovel_xfa::model::Node>& nodes, const std::string& parent,
                std::vector<std::string>& out) {
    // Indices are worked out per sibling list, so they have to be computed again at each level of
    // the recursion.
    const auto indices = dovel_xfa::model::SomIndices::of(nodes);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const auto& n = nodes[i];
        const auto& name = n.common().name;
        // A field "n" with index 0 below "form1[0]" becomes "form1[0].n[0]"; with an empty parent
        // it is just "n[0]". An unnamed node hands its parent's path on unchanged, so its children
        // look like children of the parent.
        const std::string som =
            !name ? parent
                  : (parent.empty() ? fmt::format("{}[{}]", *name, indices.indices[i])
                                    : fmt::format("{}.{}[{}]", parent, *name, indices.indices[i]));
        if (const auto* s = n.as<dovel_xfa::model::Subform>()) field_soms(s->children, som, out);
        if (const auto* a = n.as<dovel_xfa::model::Area>()) field_soms(a->children, som, out);
        // Nothing below an ExclGroup is visited, so fields inside one get no path and the write
        // test gives them no value.
        if (const auto* g = n.as<dovel_xfa::model::ExclGroup>()) (void)g;
        // An unnamed field is left out because its path would be that of its container.
        if (n.as<dovel_xfa::model::Field>() && name) out.push_back(som);
    }
}

// The text with every element at one of the paths (below the data element)
// cut down to a marker, so that two texts that differ only inside those
// elements compare equal.
std::optional<std::string> skeleton(const std::string& text, const std::vector<DataPath>& paths) {
    // The ranges used for cutting are offsets into the text that was parsed. When the bare text
    // does not parse, the wrapped copy takes its place and head records how many bytes come before
    // the packet, so that the wrapper can be removed again at the end.
    auto doc = dovel_xfa::xml::Document::parse(text);
    std::string parsed_text = text;
    std::size_t head = 0;
    if (!doc) {
        parsed_text = wrapped(text);
        head = dovel_xfa::data::merge::wrap_head().size();
        doc = dovel_xfa::xml::Document::parse(parsed_text);
        if (!doc) return std::nullopt;
    }
    const auto root = doc->root();
    dovel_xfa::xml::Node data;
    // Walks in document order and takes the first data child of a datasets element. Local names
    // are compared, so the prefix used by the packet does not matter.
    for (auto n = root; n && !data; n = n.next_in(root))
        if (n.is_element() && n.local_name() == "datasets")
            for (auto c = n.first_element(); c; c = c.next_element())
                if (c.local_name() == "data") {
                    data = c;
                    break;
                }
    if (!data) return std::nullopt;
    std::vector<std::pair<dovel_xfa::xml::Range, std::string>> cuts;
    for (const DataPath& p : paths) {
        auto node = data;
        for (const auto& step : p) {
            // The index counts only siblings with the same name, because the increment is reached
            // only after the name matches. For step "row" with index 1 over row, x, row: the first
            // row compares 0 and leaves seen at 1, x is not counted, and the second row matches.
            std::uint64_t seen = 0;
            dovel_xfa::xml::Node next;
            for (auto c = node.first_element(); c; c = c.next_element())
                if (c.local_name() == step.name && seen++ == step.index) {
                    next = c;
                    break;
                }
            node = next;
            // A path that leads nowhere gives no skeleton at all, which the caller reports as a
            // failure; an element lost by the writer therefore cannot go unnoticed.
            if (!node) return std::nullopt;
        }
        // The marker keeps the element's name, so a renamed element still shows up as a
        // difference. A field "p" becomes "<@p>", which cannot occur as a tag in well-formed XML.
        cuts.push_back({node.range(), fmt::format("<@{}>", node.local_name())});
    }
    // Cuts run from the end of the text to the front. With ranges 10-20 and 40-50, replacing the
    // later one first leaves 10-20 valid; the other order would shift it. This also needs ranges
    // that do not overlap, which the caller ensures by passing distinct elements without children.
    std::sort(cuts.begin(), cuts.end(),
              [](const auto& a, const auto& b) { return a.first.begin > b.first.begin; });
    for (const auto& [r, marker] : cuts) parsed_text.replace(r.begin, r.end - r.begin, marker);
    // A non-zero head doubles as the sign that the text was wrapped, and only then is the tail
    // taken off too. The result is the same whether or not the wrapper was needed, so a bare and a
    // wrapped text can be compared.
    return parsed_text.substr(
        head, parsed_text.size() - head - (head ? dovel_xfa::data::merge::kWrapTail.size() : 0));
}

TEST(XfaWriteCorpus, OneValuePerBoundFieldIsAMinimalEdit) {
    if (skip_without_tools())
        GTEST_SKIP() << "corpus, xmllint or qpdf missing; skipping the datasets write check";
    dovel_testing::TempDir dir;
    // Files whose fields cannot be written, with the reason.
    const std::map<std::string, std::string> excused = {
        {"forms-xfa/pdfjs_xfa_filled_imm1344e.pdf",
         "its datasets packet holds bare \"&\" characters: no reader takes it, so nothing is "
         "written"},
    };
    std::size_t files = 0, passed = 0, values = 0;
    for (const Form& f : forms()) {
        ++files;
        auto doc = open(f);
        ASSERT_TRUE(doc);
        // Taken before the write, since the same Document is changed in place further down.
        const std::string before = packet_of(*doc);
        auto form = dovel_xfa::script::template_of(*doc);
        auto tree = dovel_xfa::data::path::parse_datasets(before);
        // The same fallback as in skeleton(): the bare packet first, then the wrapped one.
        if (!tree) {
            auto wrapped_tree = dovel_xfa::data::path::parse_datasets(wrapped(before));
            if (wrapped_tree) tree = std::move(wrapped_tree);
        }
        if (!form || !tree) {
            if (!excused.contains(f.rel)) ADD_FAILURE() << f.rel << ": no template or no data tree";
            continue;
        }
        std::vector<std::string> soms;
        // The root subform is not part of the list being walked, so its own name and index are
        // supplied here as the starting parent. An unnamed root starts with an empty path.
        field_soms(form->root.children,
                   form->root.common.name ? *form->root.common.name + "[0]" : "", soms);
        std::vector<dovel_xfa::data::values::FieldDatum> fields;
        std::vector<DataPath> paths;
        std::vector<std::string> expected;
        // Several fields can bind to one data element. Only the first gets a value; a second,
        // different value for the same element would make the read-back check below fail for one
        // of them.
        std::set<DataPath> taken;
        for (const std::string& som : soms) {
            const DataPath p = dovel_xfa::data::path::data_path(form->root, som);
            // Only elements that exist and hold plain text are written. Groups and elements with
            // children are skipped, because a text value there would touch nested data and make
            // the cut ranges overlap.
            const auto* node = tree->walk(p);
            if (p.empty() || !node || !node->children.empty() || node->is_group ||
                !taken.insert(p).second)
                continue;
            // Each value is unique and holds characters that XML must escape: the third field gets
            // "v2 & <2>". A value written raw would break the packet, and one written to the wrong
            // element would be seen when read back.
            const std::string value = fmt::format("v{} & <{}>", fields.size(), fields.size());
            fields.push_back({som, {dovel_xfa::data::values::FieldData::Text{value}}, {0, 0}});
            paths.push_back(p);
            expected.push_back(value);
        }
        auto out = dovel_xfa::data::write::write_datasets_with(*doc, &*form, fields, std::nullopt);
        ASSERT_TRUE(out) << f.rel << ": " << out.error().message();
        bool ok = true;
        // Records the failure and lets the checks go on, so one run reports every problem of a
        // file. The flag decides whether the file counts as passed.
        auto fail = [&](const std::string& why) {
            ok = false;
            ADD_FAILURE() << f.rel << ": " << why;
        };
        // With nothing to write, the writer has to leave the packet alone; such a file still
        // counts as passed.
        if (fields.empty()) {
            if (out->written) fail("written without bound fields");
        } else if (!out->written) {
            fail(
                fmt::format("nothing written ({})", out->warnings.empty() ? "" : out->warnings[0]));
        } else {
            const std::string after = packet_of(*doc);
            // The new packet is held to the standard of the old one. If the old text stood on its
            // own, so must the new; the wrapper is allowed only where the old packet already
            // needed it.
            const bool alone = xmllint_accepts(dir, "old.xml", before);
            if (!xmllint_accepts(dir, "new.xml", alone ? after : wrapped(after)))
                fail("xmllint refuses the new packet");
            const auto a = skeleton(before, paths), b = skeleton(after, paths);
            if (!a || !b || *a != *b) fail("bytes changed outside the written elements");
            auto reread = dovel_xfa::data::path::parse_datasets(after);
            if (!reread) reread = dovel_xfa::data::path::parse_datasets(wrapped(after));
            // When the packet could not be parsed the loop body never runs, and the failure is
            // reported once after it rather than per field.
            for (std::size_t i = 0; reread && i < paths.size(); ++i) {
                ++values;
                if (reread->value_at(paths[i]) != expected[i])
                    fail(fmt::format("{} reads '{}'", fields[i].name,
                                     reread->value_at(paths[i]).value_or("(none)")));
            }
            if (!reread) fail("the new packet gives no data tree");
            auto saved = dovel_cos::writer::write_full(*doc, {});
            if (!saved) {
                fail("not saved: " + saved.error().message());
            } else {
                const auto file = dir / "saved.pdf";
                dovel_testing::write_file(file, saved->data(), saved->size());
                // qpdf exits with a non-zero code for warnings as well as errors, so a file it
                // merely complains about fails too.
                auto check = dovel_testing::run_tool({"qpdf", "--check", file.string()});
                if (check.exit_code != 0) fail("qpdf --check: " + check.out + check.err);
            }
        }
        if (ok) ++passed;
        // Keeps the excused list honest: an entry whose file now passes is reported, so it can be
        // taken out.
        if (ok && excused.contains(f.rel)) ADD_FAILURE() << f.rel << " is excused but passes";
    }
    std::printf("XFA datasets writes: %zu of %zu files, %zu values read back\n", passed, files,
                values);
    // Without this, a corpus that yields no forms would satisfy the sum below only by having no
    // excused entries, and would say nothing about why.
    EXPECT_GT(files, 0u);
    // Every excused entry must match a file that was found and did not pass. Removing that file
    // from the corpus breaks the sum as surely as a new failure does.
    EXPECT_EQ(passed + excused.size(), files);
}

// The datasets element of a text (wrapped when it needs its prefixes
// declared) as pugixml reads it: names, attributes other than namespace
// declarations, and texts, in document order.
std::optional<std::string> outline(const std::string& text) {
    // pugixml does not resolve namespaces, so a packet with undeclared prefixes loads as it
    // stands. The extra parse flag keeps text made only of white space, which the default drops,
    // so changes in spacing count as differences.
    pugi::xml_document doc;
    if (!doc.load_string(text.c_str(), pugi::parse_default | pugi::parse_ws_pcdata))
        return std::nullopt;
    // The element may be the top of a bare packet or sit deep inside an XDP, under any prefix, so
    // the whole tree is searched by name suffix.
    pugi::xml_node datasets = doc.find_node([](pugi::xml_node n) {
        const std::string_view name = n.name();
        return n.type() == pugi::node_element &&
               (name == "datasets" || name.ends_with(":datasets"));
    });
    if (!datasets) return std::nullopt;
    std::string out;
    // The walk covers the descendants of datasets, not the element itself, so its own attributes
    // are not compared. Depth is relative to it: data holding <p a="1">x</p> gives "<data@0<p
    // a=1@1[x]", and the depths tell a nested element from a sibling.
    struct Walker : pugi::xml_tree_walker {
        std::string* out;
        bool for_each(pugi::xml_node& n) override {
            if (n.type() == pugi::node_element) {
                *out += fmt::format("<{}", n.name());
                for (auto a : n.attributes()) {
                    const std::string_view an = a.name();
                    // Namespace declarations may sit on a different element in the export than in
                    // the packet, so they are not counted as differences.
                    if (an == "xmlns" || an.starts_with("xmlns:")) continue;
                    *out += fmt::format(" {}={}", an, a.value());
                }
                *out += fmt::format("@{}", depth());
            } else if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
                *out += fmt::format("[{}]", n.value());
            }
            // Returning false would end the walk early and cut the outline short.
            return true;
        }
    } walker;
    // A local struct cannot capture the string, so it gets a pointer, which must be set before the
    // walk starts.
    walker.out = &out;
    datasets.traverse(walker);
    return out;
}

TEST(XfaWriteCorpus, ExportsAreWellFormedAndImportBack) {
    if (skip_without_tools())
        GTEST_SKIP() << "corpus, xmllint or qpdf missing; skipping the export check";
    dovel_testing::TempDir dir;
    const std::map<std::string, std::string> excused = {
        {"forms-xfa/pdfjs_xfa_filled_imm1344e.pdf",
         "its datasets packet holds bare \"&\" characters: it cannot be read, so it is not "
         "exported"},
    };
    std::size_t files = 0, passed = 0;
    for (const Form& f : forms()) {
        ++files;
        auto doc = open(f);
        ASSERT_TRUE(doc);
        bool ok = true;
        auto fail = [&](const std::string& why) {
            ok = false;
            ADD_FAILURE() << f.rel << ": " << why;
        };
        // Both exports are made before the import below, which changes the Document. The ampersand
        // in the second name must not reach the XDP unescaped, or xmllint would refuse it.
        auto xml = dovel_xfa::data::import::export_data(*doc, false, "form.pdf");
        auto xdp = dovel_xfa::data::import::export_data(*doc, true, "form & co.pdf");
        if (!xml || !xdp) {
            if (!excused.contains(f.rel))
                fail("not exported: " + (xml ? xdp.error() : xml.error()).message());
            continue;
        }
        if (!xmllint_accepts(dir, "export.xml", *xml)) fail("xmllint refuses the XML export");
        if (!xmllint_accepts(dir, "export.xdp", *xdp)) fail("xmllint refuses the XDP export");
        // Also read before the import, so the XDP is compared with the data it was made from.
        const std::string packet = packet_of(*doc);
        const auto theirs = outline(packet), ours = outline(*xdp);
        if (!theirs || !ours || *theirs != *ours)
            fail("the XDP's datasets differ from the packet's");
        // Importing the exported XML gives the same data.
        const auto first = canonical(dir, "first.xml", *xml);
        // The data goes back into the Document it came from, and the second export then reads what
        // the import stored. That makes the comparison a round trip through both directions.
        auto imported =
            dovel_xfa::data::import::import_data(*doc, *xml, std::nullopt, std::nullopt);
        if (!imported) {
            fail("not imported: " + imported.error().message());
        } else {
            auto again = dovel_xfa::data::import::export_data(*doc, false, "form.pdf");
            const auto second = again ? canonical(dir, "second.xml", *again) : std::nullopt;
            // A missing canonical form on either side counts as a difference, so two failed runs
            // of xmllint never pass as equal.
            if (!first || !second || *first != *second)
                fail("the imported data differs in canonical form:\n" + first.value_or("(none)") +
                     "\n" + second.value_or("(none)"));
        }
        if (ok) ++passed;
    }
    std::printf("XFA exports: %zu of %zu files\n", passed, files);
    EXPECT_GT(files, 0u);
    // An excused file that did export and pass would be counted twice here and push the sum above
    // the number of files, so stale entries show up in this test too.
    EXPECT_EQ(passed + excused.size(), files);
}

TEST(XfaWriteCorpus, EveryEncodingIsKept) {
    if (skip_without_tools())
        GTEST_SKIP() << "corpus, xmllint or qpdf missing; skipping the encoding check";
    using K = PacketEncoding::Kind;
    // Each kind appears with and without a byte order mark, because the mark is part of the
    // encoding that has to survive the write.
    const std::vector<PacketEncoding> encodings = {{K::Utf8, false},    {K::Utf8, true},
                                                   {K::Utf16Le, false}, {K::Utf16Le, true},
                                                   {K::Utf16Be, false}, {K::Utf16Be, true}};
    const std::map<std::string, std::string> excused = {
        {"forms-xfa/pdfjs_xfa_filled_imm1344e.pdf",
         "its datasets packet holds bare \"&\": nothing is written"},
    };
    std::size_t copies = 0, kept = 0;
    for (const Form& f : forms()) {
        for (const PacketEncoding& e : encodings) {
            // Opened anew for each encoding, since the packet is replaced and then rewritten in
            // this Document.
            auto doc = open(f);
            ASSERT_TRUE(doc);
            const auto ref = dovel_xfa::data::write::datasets_stream_ref(*doc);
            ASSERT_TRUE(ref) << f.rel;
            std::string text = packet_of(*doc);
            // Without a byte order mark UTF-16 is recognised by its first
            // character, "<": such copies start there.
            if (e.kind != K::Utf8 && !e.bom) text.erase(0, text.find('<'));
            // After the cut, UTF-16 without a mark begins with the bytes 3C 00 in little endian
            // and 00 3C in big endian, which is enough to tell the two apart.
            const auto bytes = dovel_xfa::packets::encode(text, e);
            // The re-encoded packet takes over the old stream's object number and generation, so
            // whatever refers to the datasets stream now finds this copy. It gets a new dictionary
            // rather than the old stream's.
            doc->set(ref->num, ref->generation,
                     dovel_cos::object::Object(
                         dovel_cos::object::Stream::flate(dovel_cos::object::Dict{}, bytes)));
            ++copies;
            // One empty instance added at the end of the data.
            std::vector<dovel_xfa::data::merge::DatasetsChange> change = {
                {dovel_xfa::data::merge::DatasetsChange::Values{
                    {{"x", DataPath{{"dovelEncodingCheck", 0}}, "\xC3\xA9\xF0\x9F\x98\x80",
                      false}}}}};
            // The new value includes a four-byte UTF-8 sequence, which UTF-16 stores as a
            // surrogate pair, so it checks the conversion beyond single code units.
            auto out = dovel_xfa::data::write::rewrite(*doc, change, *ref);
            if (!out || !out->written) {
                if (!excused.contains(f.rel))
                    ADD_FAILURE() << f.rel << ": nothing written "
                                  << (out && !out->warnings.empty() ? out->warnings[0]
                                                                    : std::string())
                                  << " " << static_cast<int>(e.kind) << e.bom;
                continue;
            }
            // Read from the reference the writer reports, not from the one passed in, so the check
            // follows the packet to wherever it was stored.
            const auto stored = doc->get(out->stream->num, out->stream->generation);
            auto decoded = stored->as_stream()->decoded();
            ASSERT_TRUE(decoded);
            auto back = dovel_xfa::packets::decode(*decoded);
            // Both conditions are needed: an unchanged encoding alone would not show that the new
            // value was stored and can be decoded again.
            if (back && back->second == e &&
                back->first.find("\xC3\xA9\xF0\x9F\x98\x80") != std::string::npos)
                ++kept;
            else
                ADD_FAILURE() << f.rel << ": the encoding changed";
        }
    }
    std::printf("XFA packet encodings: %zu of %zu copies kept theirs\n", kept, copies);
    // The counts are per copy, so one excused file accounts for six of them, one for each
    // encoding.
    EXPECT_EQ(kept + excused.size() * encodings.size(), copies);
}

// A generated form whose data holds typed passwords (defaults "d0", "d1").
std::string password_form(bool passwords) {
    // The widget is the only difference between the two variants. Data and defaults stay the same,
    // so any difference in clearing comes from the passwordEdit element.
    const std::string ui = passwords ? "<ui><passwordEdit/></ui>" : "";
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 3 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.object(3,
             "<< /Fields [] /XFA [(preamble) 4 0 R (template) 5 0 R (datasets) 6 0 R (postamble) 7 "
             "0 R] >>");
    // The packets are pieces of one XDP document: this stream opens the outer element and object 7
    // closes it.
    b.stream(4, "", "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\">");
    b.stream(
        5, "",
        "<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\">"
        "<field name=\"p\">" +
            ui +
            "<value><text>d0</text></value></field><subform name=\"s\">"
            "<field name=\"q\">" +
            ui +
            "<value><text>d1</text></value></field></subform>"
            "<field name=\"n\"/></subform></template>");
    // One password field sits directly in the form and one in a nested subform, so clearing has to
    // descend. The field "n" is never a password and must keep its value.
    b.stream(6, "",
             "<xfa:datasets xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\">\n <xfa:data>\n"
             "  <form1><p>typedZero</p><s><q>typedOne</q></s><n>kept</n></form1>\n </xfa:data>\n"
             "</xfa:datasets>\n");
    b.stream(7, "", "</xdp:xdp>");
    return b.build();
}

TEST(XfaWriteCorpus, TypedPasswordsLeaveSavedFiles) {
    if (!dovel_testing::have_tool("qpdf"))
        GTEST_SKIP() << "qpdf not found; skipping the password check";
    dovel_testing::TempDir dir;
    for (const bool passwords : {true, false}) {
        const std::string pdf = password_form(passwords);
        auto doc = Document::open(
            std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
        ASSERT_TRUE(doc);
        // Saved before anything is cleared, as the reference for the variant without password
        // fields.
        auto before = dovel_cos::writer::write_full(*doc, {});
        ASSERT_TRUE(before);
        // Clearing edits the Document it is given, so it is done on a clone.
        Document copy = doc->clone();
        EXPECT_EQ(dovel_xfa::data::passwords::has_password_values(copy), passwords);
        auto cleared = dovel_xfa::data::passwords::clear_password_values(copy);
        ASSERT_TRUE(cleared) << cleared.error().message();
        // Two values, for "p" and "q"; the plain variant has nothing to clear.
        EXPECT_EQ(*cleared, passwords ? 2u : 0u);
        auto saved = dovel_cos::writer::write_full(copy, {});
        ASSERT_TRUE(saved);
        if (!passwords) {
            // Where there is nothing to clear, the save must match byte for byte, which also
            // relies on two saves of the same content being identical.
            EXPECT_EQ(*saved, *before);
            continue;
        }
        const auto file = dir / "cleared.pdf";
        dovel_testing::write_file(file, saved->data(), saved->size());
        EXPECT_EQ(dovel_testing::run_tool({"qpdf", "--check", file.string()}).exit_code, 0);
        auto reread = Document::open(
            std::make_shared<const std::vector<std::uint8_t>>(saved->begin(), saved->end()));
        ASSERT_TRUE(reread);
        // Looked up in the saved file rather than assumed to be object 6, so the check does not
        // depend on the writer keeping object numbers.
        const auto ref = dovel_xfa::data::write::datasets_stream_ref(*reread);
        ASSERT_TRUE(ref);
        // qpdf prints the stream with its filters undone, so the text can be searched even if the
        // saved stream is compressed.
        auto shown = dovel_testing::run_tool(
            {"qpdf", fmt::format("--show-object={},{}", ref->num, ref->generation),
             "--filtered-stream-data", file.string()});
        // Cleared fields fall back to the template's defaults, "d0" and "d1", instead of becoming
        // empty, and the plain field keeps its data.
        EXPECT_NE(shown.out.find("<p>d0</p><s><q>d1</q></s><n>kept</n>"), std::string::npos)
            << shown.out;
        // Both typed values begin with this word, so one search covers them.
        EXPECT_EQ(shown.out.find("typed"), std::string::npos);
    }
}

}  // namespace write_corpus

}  // namespace
