// The corpus sweep: every corpus file opened with its MANIFEST password, every
// object loaded, every stream decoded, every page walked and tokenized, and
// the document saved in full and incrementally and reopened, and embedded
// font programs validated, embedded and shaped, each file under a limit of
// processor time. Split into shards so ctest runs them in parallel.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "annot/appearance.h"
#include "cos/document/open.h"
#include "annot/lookup.h"
#include "annot/model3d.h"
#include "annot/modify.h"
#include "annot/text_style.h"
#include "fonts/embedding.h"
#include "fonts/pdf/sfnt.h"
#include "fonts/script.h"
#include "fonts/source_shaping.h"
#include "a11y/headings.h"
#include "a11y/structure.h"
#include "a11y/tags.h"
#include "a11y/structure_checks.h"
#include "a11y/untagged.h"
#include "cos/full_save.h"
#include "preflight/catalog.h"
#include "preflight/convert.h"
#include "prc/container.h"
#include "prc/entity.h"
#include "prc/schema.h"
#include "preflight/declared.h"
#include "preflight/verify.h"
#include "preflight/xmp.h"
#include "sign/cms.h"
#include "sign/der.h"
#include "sign/pkcs12.h"
#include "sign/pdf/changes.h"
#include "sign/pdf/listing.h"
#include "sign/revocation.h"
#include "sign/test_evidence.h"
#include "sign/timestamp.h"
#include "create/extract.h"
#include "redact/mark.h"
#include "redact/page.h"
#include "redact/patterns.h"
#include "sweep/walk.h"
#include "print/font_names.h"
#include "trelk/print/sheets/plan.h"
#include "trelk/print/sheets/read.h"
#include "trelk/print/sheets/write.h"
#include "testing/corpus.h"
#include "xfdf/fdf.h"
#include "xfdf/import.h"
#include "xfdf/xfdf.h"
#include "xfa/data/path.h"
#include "xfa/lib.h"
#include "xfa/packets.h"
#include "xfa/parse.h"
#include "model/document_source.h"
#include <pugixml.hpp>

namespace {

using dovel_cos::document::Document;
using dovel_sweep::Clock;

// Files are dealt out in turn: shard 3 takes places 3, 11, 19 and so on of the corpus list, so a
// file belongs to exactly one shard. The stride of the test's loop and the suite's parameter range
// both use this number; if they differed, files would be left out or swept twice.
constexpr std::size_t kShards = 8;
// Wall time one file may take in all.
constexpr auto kFileLimit = std::chrono::seconds(5);

// Keyed by the path as the manifest writes it, which has to match the path relative to the corpus
// directory that the test looks up. When two rows share a path, the later one's notes replace the
// earlier one's.
std::map<std::string, std::string> manifest_notes() {
    std::map<std::string, std::string> out;
    for (const auto& row : dovel_testing::read_manifest()) out[row.get("path")] = row.get("notes");
    return out;
}

// Binary mode keeps the bytes as they are on disk, which byte offsets inside a PDF depend on. A
// file that can't be opened gives an empty vector, not an error.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The tally of one shard, passed by reference through the readers below. A reader mostly counts as
// it goes, so a file that stops on a fault may still have added to some counters. The numbers feed
// the printed summary; `faults` is the one member that makes the test fail.
struct Totals {
    std::size_t images_exported = 0, images_skipped = 0;
    dovel_sweep::Counts counts;
    dovel_sweep::Saved saved;
    // A file is counted in `files` and then in either `opened` or `refused`, so the last two add
    // up to the first.
    std::size_t files = 0, opened = 0, refused = 0;
    // Covers opened files, since a refused one returns before its time is taken.
    double slowest = 0;
    std::string slowest_name;
    std::vector<std::string> faults;
    // A compared file that is neither agreeing nor explained is reported as a fault, so the
    // difference between `compared` and the other two is the number of such faults.
    std::size_t compared = 0, agreeing = 0, explained = 0;
    std::size_t packets = 0, trees = 0, declaring = 0;
    std::vector<std::string> not_trees;  // packets the XML reader refuses
    std::size_t font_programs = 0, valid_programs = 0, embedded_programs = 0, shaped_programs = 0;
    std::size_t comments = 0, refused_comments = 0;
    std::size_t fdf_exported = 0, fdf_refused = 0, fdf_imported = 0;
    std::size_t models = 0, refused_models = 0, prc_models = 0, not_prc_models = 0;
    std::size_t xfdf_exported = 0, xfdf_imported = 0, xfdf_pasted = 0;
    std::size_t xfa_packets = 0, xfa_templates = 0, xfa_data = 0;
    std::size_t signatures = 0, signed_data = 0, tokens = 0, tokens_read = 0, evidence = 0, evidence_read = 0;
    std::size_t marks = 0, unusable_marks = 0, unreadable_pages = 0, localised = 0;
    std::size_t searched_texts = 0, sensitive_matches = 0;
    std::size_t pdfa_verified = 0, pdfa_findings = 0;
    std::size_t pdfa_converted = 0, pdfa_refused = 0, pdfa_unsaved = 0;
    std::size_t structure_elements = 0, structure_findings = 0, untagged_pages = 0, unread_pages = 0;
    std::size_t tags = 0, headings = 0, mcid_texts = 0;
    std::size_t sig_fields = 0, incomplete_forms = 0, changes_classified = 0, changes_disallowed = 0;
    std::size_t print_read = 0, print_refused = 0, print_pages = 0, spooled = 0, spool_none = 0, fonts_renamed = 0;
    // Indexed by the numeric value of a signature's verdict. The summary prints slots 0, 1 and 2
    // as valid, unknown and invalid, so a change in the order of that enum changes what the
    // printed numbers mean.
    std::size_t validated = 0, verdicts[3] = {0, 0, 0};
};

// Counts steps down from the root, not nodes: a root alone has depth 0, a root with a child that
// has a child of its own has depth 2. The limit it is compared with must be counted in the same
// way.
std::size_t data_depth(const dovel_xfa::data::DataNode& n) {
    std::size_t deepest = 0;
    for (const auto& c : n.children) deepest = std::max(deepest, data_depth(c) + 1);
    return deepest;
}

// The XFA packets read within their limits, the template parsed into a
// tree and the datasets into a data tree within its depth; a dynamic form
// has packets.
std::optional<std::string> read_xfa(const Document& doc, Totals& totals) {
    // The result has two layers: reading may fail, and a read that succeeds may still hold no
    // packets. The text can be reached only when both tests pass.
    auto packets = dovel_xfa::packets::read_packets(doc);
    if (packets && *packets) {
        ++totals.xfa_packets;
        if ((*packets)->text.size() > dovel_xfa::packets::kTextLimit) return "XFA packet text over its limit";
        // A template that doesn't parse is no fault; it just isn't counted. The datasets are
        // looked for in the same text whether or not the template parsed.
        if (!(*packets)->text.empty() && dovel_xfa::parse::parse((*packets)->text)) ++totals.xfa_templates;
        if (const auto tree = dovel_xfa::data::path::parse_datasets((*packets)->text)) {
            ++totals.xfa_data;
            if (data_depth(*tree) > dovel_xfa::data::path::kMaxDataDepth) return "an XFA data tree deeper than its limit";
        }
    }
    // A failed read counts as having no packets here, so a form that calls itself dynamic while
    // its packets are refused is reported too.
    if (dovel_xfa::is_dynamic(doc) && !(packets && *packets)) return "a dynamic XFA form without packets";
    return std::nullopt;
}

// Every signature value (a dictionary with /ByteRange and a /Contents
// string) read as CMS SignedData: its signer looked up and its signature
// checked over a fixed digest, a time-stamp token attached and read back;
// every refusal has a message.
std::optional<std::string> read_signatures(const Document& doc, Clock::time_point deadline,
                                           Totals& totals) {
    // Unrelated to the file's contents, so whether the signature matches is not judged below; what
    // matters is that a refusal comes with a message.
    static const std::vector<std::uint8_t> kDigest(32, 0);
    // Attached as the token and then compared byte for byte with what the reread finds.
    static const std::vector<std::uint8_t> kToken = {0x30, 0x03, 0x02, 0x01, 0x01};
    // Going through the object numbers rather than the form finds signature dictionaries that no
    // field leads to.
    for (std::uint32_t number : doc.object_numbers()) {
        // Running out of time ends the reader without a fault. `sweep_file` compares the clock
        // with the same deadline at the end and reports the overrun once for the file.
        if (Clock::now() > deadline) return std::nullopt;
        auto loaded = doc.try_get(number);
        // Both a failed load and a load that yields no object are passed over; this reader judges
        // signatures, not damaged objects.
        if (!loaded || !*loaded) continue;
        const auto* dict = (*loaded)->as_dict();
        if (!dict || !dict->get("ByteRange")) continue;
        const auto* contents = dict->get("Contents");
        const auto* value = contents ? contents->as_string() : nullptr;
        if (!value) continue;
        ++totals.signatures;
        // The digital ID reader meets the same BER element (a signature
        // value is no digital ID file: it refuses it, with a message).
        if (auto element = dovel_sign::der::Tlv::read(value->view(), true)) {
            auto id = dovel_sign::pkcs12::open(element->raw, "");
            if (!id && id.error().message().empty()) return "a digital ID refusal without a message";
        }
        // Refusing is an accepted outcome for a damaged or foreign value, which is why the loop
        // goes on to the next object once the message has been checked.
        auto sd = dovel_sign::cms::SignedData::parse(value->view());
        if (!sd) {
            if (sd.error().message().empty()) return "a SignedData refusal without a message";
            continue;
        }
        ++totals.signed_data;
        if (sd->signer.timestamp_token) {
            ++totals.tokens;
            auto token = dovel_sign::timestamp::parse_token(*sd->signer.timestamp_token);
            if (!token && token.error().message().empty()) return "a time-stamp token refusal without a message";
            if (token) ++totals.tokens_read;
            // Printed for whoever reads the log, without failing the test, because corpus files
            // may carry tokens the parser does not take.
            if (!token) std::cout << "  time-stamp token not read: " << token.error().message() << "\n";
            // Runs even when the token itself was refused above. The answer for each certificate
            // is dropped; the calls are made to exercise the code on real input.
            for (const auto& c : dovel_sign::timestamp::token_certs(*sd->signer.timestamp_token))
                (void)c.may_timestamp();
        }
        // The signer's certificate may be absent from the value, and then there is no key to check
        // with.
        if (const auto* signer = sd->signer_certificate()) {
            auto ok = sd->verify_signature(signer->public_key, kDigest);
            if (!ok && ok.error().message().empty()) return "a verification refusal without a message";
        }
        auto stamped = dovel_sign::cms::attach_timestamp_token(value->view(), kToken);
        if (!stamped) {
            if (stamped.error().message().empty()) return "a time-stamp refusal without a message";
            continue;
        }
        // The round trip: the stamped bytes must parse, and the token found must equal the one
        // attached. This catches an attachment that succeeds but leaves the structure around it
        // unreadable.
        auto again = dovel_sign::cms::SignedData::parse(*stamped);
        if (!again || again->signer.timestamp_token != kToken)
            return "a stamped SignedData does not read back with its token";
    }
    return std::nullopt;
}

// The certificates, CRLs and OCSP responses kept for the signatures (/DSS
// and /VRI): each read by its reader, asked about the first certificate
// kept with itself as issuer; every refusal has a message.
// The signature fields found by the bounded walk (twice, alike), and for
// each signature the changes after it: its byte range's end cut off as the
// signed version, classified against the whole file.
std::optional<std::string> read_signature_fields(const Document& doc,
                                                 const std::shared_ptr<const std::vector<std::uint8_t>>& bytes,
                                                 Clock::time_point deadline,
                                                 Totals& totals) {
    namespace listing = dovel_sign::pdf::listing;
    const auto walk = listing::walk_sig_fields(doc);
    const auto again = listing::walk_sig_fields(doc);
    // The walks are compared by the number of fields and by whether they finished, not field by
    // field.
    if (again.fields.size() != walk.fields.size() || again.complete != walk.complete)
        return "a second signature-field walk differs";
    totals.sig_fields += walk.fields.size();
    // A form the walk could not finish is counted, not failed; the fields that were found are
    // still examined below.
    if (!walk.complete) ++totals.incomplete_forms;
    for (const auto& field : walk.fields) {
        if (Clock::now() > deadline) return std::nullopt;
        auto sig = field.signature(doc);
        const auto* range = sig ? sig->get("ByteRange") : nullptr;
        // The entry may be a reference, so it is resolved first; `arr` then keeps the array alive
        // while its numbers are read. A range without exactly four entries is skipped.
        auto arr = range ? doc.resolve(*range) : nullptr;
        if (!arr || !arr->as_array() || arr->as_array()->size() != 4) continue;
        auto start = (*arr->as_array())[2].as_int();
        auto len = (*arr->as_array())[3].as_int();
        // The third and fourth entries are the offset and length of the second signed span, so
        // their sum is where the signed version ends. With [0 100 200 50] that is byte 250: a file
        // of 300 bytes is cut to its first 250, while one of exactly 250 has nothing after the
        // signature and is skipped.
        if (!start || !len || *start < 0 || *len < 0 || *start + *len >= static_cast<std::int64_t>(bytes->size())) continue;
        auto cut = std::make_shared<const std::vector<std::uint8_t>>(bytes->begin(), bytes->begin() + (*start + *len));
        // The earlier version is opened with the credentials of the current one, since an
        // encrypted file needs them for its shorter version as well.
        auto m = dovel_sign::pdf::changes::classify_changes(doc, doc.open_with_same_credentials(cut), false, 0);
        ++totals.changes_classified;
        // The test above let through only files that go on past the cut, so an answer of no
        // modification contradicts the input.
        if (m.kind == dovel_sign::pdf::types::Modification::Kind::None) return "a change classification answered none";
        if (m.kind == dovel_sign::pdf::types::Modification::Kind::Disallowed) {
            if (m.changes.empty()) return "a disallowed change without its kinds";
            ++totals.changes_disallowed;
        }
    }
    // Every signature validated, again through a shared digest cache, alike.
    const dovel_sign::pdf::types::TrustStore none;
    // Listed without the cache to give the yardstick for both rounds below. The trust store is
    // left as constructed, with nothing added to it.
    const auto listed = listing::list(doc, bytes, none);
    // Declared outside the loop so that the second round meets whatever the first one left in it.
    // Inside the loop, both rounds would start with a fresh cache and reuse would go untested.
    listing::DigestCache cache;
    for (int round = 0; round < 2; ++round) {
        const auto cached = listing::list_cached(doc, bytes, none, cache);
        // Has to come before the entry by entry comparison, which indexes `cached` by the length
        // of `listed`.
        if (cached.size() != listed.size()) return "a cached signature listing differs in length";
        for (std::size_t i = 0; i < listed.size(); ++i) {
            if (cached[i].verdict != listed[i].verdict || cached[i].details != listed[i].details)
                return "a cached signature listing differs";
        }
    }
    for (const auto& s : listed) {
        // Fields without a signature are listed as well; they have nothing to validate and need no
        // findings.
        if (!s.signed_) continue;
        ++totals.validated;
        // The remainder keeps the index within the three slots should the enum gain a fourth
        // value: 3 would land in slot 0.
        ++totals.verdicts[static_cast<int>(s.verdict) % 3];
        if (s.details.empty()) return "a signed entry without findings";
    }
    return std::nullopt;
}

// Goes over the evidence streams twice. The certificates are gathered first, because the CRL and
// OCSP checks of the second pass need one and the streams may come in any order. Loading and
// parsing are judged by their messages; the answers of the checks are dropped.
std::optional<std::string> read_evidence(const Document& doc, Totals& totals) {
    using dovel_sign::testing::Evidence;
    constexpr std::uint64_t kEvidenceLimit = 16 * 1024 * 1024;
    const auto streams = dovel_sign::testing::evidence_streams(doc, kEvidenceLimit);
    std::vector<dovel_sign::x509::Certificate> certs;
    for (const Evidence& e : streams) {
        if (e.kind != Evidence::Kind::Certs) continue;
        ++totals.evidence;
        auto loaded = dovel_sign::x509::load_certificates(e.bytes);
        if (!loaded) {
            if (loaded.error().message().empty()) return "a certificate refusal without a message";
            continue;
        }
        ++totals.evidence_read;
        // Certificates of all streams end up in one list, in stream order. Its first entry serves
        // as subject and issuer in the checks below, and as the start of the chain.
        certs.insert(certs.end(), loaded->begin(), loaded->end());
    }
    // A fixed moment instead of the current time keeps the checks asking the same question on
    // every run.
    const dovel_sign::der::Time at{2025, 1, 1, 0, 0, 0};
    for (const Evidence& e : streams) {
        if (e.kind == Evidence::Kind::Certs) continue;
        ++totals.evidence;
        std::optional<std::string> refusal;
        if (e.kind == Evidence::Kind::Crls) {
            auto crl = dovel_sign::revocation::CertificateList::parse(e.bytes);
            // The emptiness test guards `front()`, which has no defined result on an empty vector.
            // A document can hold CRLs without any certificate that loads.
            if (crl && !certs.empty()) (void)crl->check(certs.front(), certs.front(), at);
            if (!crl) refusal = crl.error().message();
        } else {
            auto ocsp = dovel_sign::revocation::OcspResponse::parse(e.bytes);
            if (ocsp && !certs.empty()) (void)ocsp->check(certs.front(), certs.front(), at);
            if (!ocsp) refusal = ocsp.error().message();
        }
        // Unset means the parse succeeded; set but empty is the fault. Keeping the two apart lets
        // one test serve both kinds of evidence.
        if (refusal && refusal->empty()) return "a revocation refusal without a message";
        if (!refusal) ++totals.evidence_read;
    }
    // The list handed over contains the starting certificate itself, so the chain builder also
    // meets a candidate identical to its subject.
    if (!certs.empty()) (void)dovel_sign::x509::build_chain_noted(certs.front(), certs, at);
    return std::nullopt;
}

// The FDF exchange on the file: the export of its fields and comments
// reopens as an FDF file with its body, and its import into a copy of the
// document succeeds or refuses with a message.
std::optional<std::string> exchange_fdf(const Document& doc, Clock::time_point deadline, Totals& totals) {
    auto written = dovel_xfdf::fdf::export_fdf(doc, "sweep.pdf", true, true);
    if (!written) {
        if (written.error().message().empty()) return "an FDF export refusal without a message";
        // A refusal with a message ends the exchange here, as there is nothing to reopen or
        // import.
        ++totals.fdf_refused;
        return std::nullopt;
    }
    ++totals.fdf_exported;
    // `written` is moved from and must not be used after this. The shared buffer serves both the
    // reopening and the import further down.
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*written));
    auto back = Document::open_as(bytes, dovel_cos::document::Credentials::password(),
                                  dovel_xfdf::fdf::kFdfDecodeLimit);
    if (!back) return fmt::format("the exported FDF file does not open: {}", back.error().message());
    // Opening shows that the object syntax holds; this shows that the result is an FDF file and
    // not just something that parses.
    if (!dovel_xfdf::fdf::fdf_body(*back)) return "the exported FDF file has no FDF dictionary";
    if (Clock::now() > deadline) return std::nullopt;
    // The import writes into its target. The swept document has to stay as it was read, since the
    // XFDF exchange and the saves come after this.
    auto copy = doc;
    auto imported = dovel_xfdf::import(copy, *bytes);
    if (imported) ++totals.fdf_imported;
    else if (imported.error().message().empty()) return "an FDF import refusal without a message";
    return std::nullopt;
}

// The XFDF exchange on the file: the export of its fields and comments and
// the comment set of every comment parse as XML; the export imports into a
// copy of the document, and the set pastes onto its first page, each
// succeeding or refusing with a message.
std::optional<std::string> exchange_xfdf(const Document& doc, Clock::time_point deadline, Totals& totals) {
    // The whole text is built before the first look at the clock, which is why the caller checks
    // the time before it calls.
    const std::string text = dovel_xfdf::xfdf::export_xfdf(doc, true, true, "sweep.pdf");
    pugi::xml_document xml;
    if (!xml.load_string(text.c_str())) return "the exported XFDF is not well formed";
    ++totals.xfdf_exported;
    if (Clock::now() > deadline) return std::nullopt;
    auto copy = doc;
    // The import gets a view of the bytes of `text`, not a copy, so the string has to live through
    // the call.
    auto imported = dovel_xfdf::import(copy, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    if (imported) ++totals.xfdf_imported;
    else if (imported.error().message().empty()) return "an XFDF import refusal without a message";
    // Pairs of page index and place in that page's annotation list, both from zero: the third
    // annotation of the second page is (1, 2).
    std::vector<dovel_xfdf::xfdf::Position> all;
    const auto pages = dovel_model::pages(doc);
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const auto* a = pages[p].dict.get("Annots");
        if (!a) continue;
        const auto list = doc.resolve(*a);
        if (!list->as_array()) continue;
        // Each entry gets a position whatever kind of annotation it is, so the exporter also meets
        // entries that are not comments.
        for (std::size_t k = 0; k < list->as_array()->size(); ++k) all.emplace_back(p, k);
    }
    // A document without annotations has no set to paste, which is no fault. Past this point there
    // is also at least one page, so pasting onto page 0 has a target.
    if (all.empty() || Clock::now() > deadline) return std::nullopt;
    const std::string set = dovel_xfdf::xfdf::export_xfdf_comments(doc, all, "sweep.pdf");
    pugi::xml_document set_xml;
    if (!set_xml.load_string(set.c_str())) return "the exported comment set is not well formed";
    if (!dovel_xfdf::xfdf::is_xfdf_comments(set)) return "the exported comment set is not recognised";
    const auto bounds = dovel_xfdf::xfdf::comments_bounds(set);
    std::optional<std::array<double, 2>> offset;
    // Shifts the set by the negative of its first two bounds, so that corner lands on zero: bounds
    // that begin 100, 250 give the offset -100, -250. Without bounds the paste is called with no
    // offset.
    if (bounds) offset = std::array<double, 2>{-(*bounds)[0], -(*bounds)[1]};
    // A second copy of the document as read. Pasting into `copy` would test the paste on top of
    // the XFDF import, and a failure could come from either.
    auto target = doc;
    auto pasted = dovel_xfdf::xfdf::import_comments(target, set, 0, "sweep", offset);
    if (pasted) ++totals.xfdf_pasted;
    else if (pasted.error().message().empty()) return "a comment paste refusal without a message";
    return std::nullopt;
}

// Calls `visit` with the dictionary of every annotation of every page until
// it names a fault or the file's time runs out.
template <class F>
std::optional<std::string> each_annotation(const Document& doc, Clock::time_point deadline, F&& visit) {
    // Pages that can't be listed end the walk without a fault; no annotation is visited then.
    auto pages = dovel_annot::lookup::page_refs(doc);
    if (!pages) return std::nullopt;
    for (const auto& page : *pages) {
        for (const auto& item : dovel_annot::lookup::annots(doc, page)) {
            if (Clock::now() > deadline) return std::nullopt;
            // This local keeps the resolved object alive while `d` points into it, so `visit` must
            // not keep the dictionary beyond its call.
            auto annot = doc.resolve(item);
            const auto* d = dovel_annot::lookup::dict_of(annot.get());
            if (!d) continue;
            // The first fault ends the walk over all pages, so a file gets at most one fault from
            // a reader built on this function.
            if (auto bad = visit(page, *d)) return bad;
        }
    }
    return std::nullopt;
}

// Every annotation of every page through the comment layer's text readers:
// DA, the free-text style, the line caption, the undrawable check and the
// redraw refusal, and its Contents wrapped; sizes, colours and faces stay
// in their ranges.
std::optional<std::string> read_comments(const Document& doc, Clock::time_point deadline, Totals& totals) {
    namespace appearance = dovel_annot::appearance;
    // Handed to `each_annotation`, which does the page walk and the time checks. Returning a text
    // stops that walk and becomes the result of the reader.
    return each_annotation(doc, deadline, [&](const auto& page, const dovel_cos::object::Dict& annot) -> std::optional<std::string> {
        const auto* d = &annot;
        ++totals.comments;
        const auto da = appearance::parse_da(*d);
        // Written as a negated range so that a size that is not a number is caught too:
        // comparisons with it are false, and the negation turns that into a fault.
        if (!(da.size > 0 && da.size <= appearance::kMaxDaSize)) return fmt::format("DA size {}", da.size);
        const auto style = dovel_annot::text_style::text_style(*d, dovel_annot::text_style::dr_face(doc, *d));
        // An infinite size would pass the comparison with zero, hence the separate test. Faces are
        // numbered from 0, so 11 is the last of twelve.
        if (!(style.size > 0 && std::isfinite(style.size)) || style.face.index() > 11)
            return fmt::format("page object {}: style size {} face {}", page.num, style.size, style.face.index());
        // No caption is fine; a caption that is present but empty is the fault, because a caller
        // would take it for text to draw.
        if (auto caption = appearance::symbols::line_caption(*d); caption && caption->empty())
            return "an empty caption";
        (void)appearance::undrawable_text(*d);
        // Counts the annotations whose text the comment layer declines to redraw. That is an
        // expected answer for some files and no fault.
        if (!dovel_annot::modify::refuse_foreign_text(doc, *d)) ++totals.refused_comments;
        const auto* contents = d->get("Contents");
        const auto* text = contents ? contents->as_string() : nullptr;
        // Even empty text has to come back as one line, so no result is acceptable with zero
        // lines.
        if (text && appearance::wrap(text->to_text(), 12, 200).empty()) return "wrap gave no line";
        return std::nullopt;
    });
}

// The redaction readers: every Redact annotation as a mark (areas finite and
// normalised, on a listed page), every page's content decoded under the
// page budget or refused with the page's number, and every page given its
// own resources on a copy.
std::optional<std::string> read_redaction(const Document& doc, Clock::time_point deadline, Totals& totals) {
    // Taken once, so the marks, the content pass and the localising below are all held against the
    // same page list.
    const auto pages = dovel_model::pages(doc);
    auto [marks, unusable] = dovel_redact::marks_checked(doc);
    totals.marks += marks.size();
    totals.unusable_marks += unusable.size();
    for (const auto& m : marks) {
        // Page indexes count from zero and the message from one: on a document of 3 pages, index 3
        // is the first bad value and is reported as page 4 of 3.
        if (m.page >= pages.size()) return fmt::format("a mark on page {} of {}", m.page + 1, pages.size());
        if (m.areas.empty()) return "a mark without areas";
        // Numbers 0 and 2 bound one axis, 1 and 3 the other, the lower one first. Equal bounds
        // pass, so a flat area is allowed. The finiteness test is needed because an undefined
        // number would make both comparisons false and slip through.
        for (const auto& a : m.areas)
            if (!(std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(a[2]) && std::isfinite(a[3])) ||
                a[0] > a[2] || a[1] > a[3])
                return fmt::format("page {}: a mark's area is not a normalised rectangle", m.page + 1);
    }
    for (std::size_t index = 0; index < pages.size(); ++index) {
        if (Clock::now() > deadline) return std::nullopt;
        auto content = dovel_redact::page_streams(doc, pages[index].dict, index);
        if (content) continue;
        ++totals.unreadable_pages;
        // The wording is compared literally, including the page number counted from one. Whoever
        // rewords the message in the redaction code has to change it here as well.
        if (content.error().message() !=
            fmt::format("page {} has content that can't be read, so it can't be redacted safely", index + 1))
            return fmt::format("page {}: the content refusal reads {}", index + 1, content.error().message());
    }
    // Localising resources rewrites page objects, so it works on a copy and leaves the document
    // for the readers that follow.
    auto copy = doc;
    std::vector<std::size_t> all(pages.size());
    for (std::size_t k = 0; k < all.size(); ++k) all[k] = k;
    if (auto done = dovel_redact::localize_resources(copy, all); !done)
        return "localising resources failed: " + done.error().message();
    // Counts a file only when the copy holds modified objects afterwards; pages that need no
    // change are not a fault.
    if (!copy.modified_objects().empty()) ++totals.localised;
    return std::nullopt;
}

// The sensitive-data finders over the document information's strings and
// every annotation's /Contents: every built-in pattern's matches lie in the
// text, in order and apart, and the text cleaned as a word list keeps at most
// 1,000 entries of at most 256 characters.
std::optional<std::string> search_texts(const Document& doc, Clock::time_point deadline, Totals& totals) {
    namespace patterns = dovel_redact::patterns;
    // Shared by the two sources below. A value that isn't a string is passed over, so callers can
    // hand in whatever an entry resolves to.
    auto search = [&](const dovel_cos::object::Object& value) -> std::optional<std::string> {
        const auto* string = value.as_string();
        if (!string) return std::nullopt;
        // Converted to one element per character, so the ranges below and the length limit on
        // words count characters and not bytes.
        const std::u32string text = dovel_redact::patterns::chars(string->to_text());
        ++totals.searched_texts;
        for (patterns::Pattern::Value v : patterns::kPatterns) {
            // Starts again for each pattern: matches of one pattern must keep apart, while matches
            // of different patterns may cover the same text.
            std::size_t last = 0;
            for (const patterns::Range& r : patterns::find(v, text)) {
                // Ranges are half open, so 3 to 7 may be followed by 7 to 9 but not by 6 to 9. An
                // empty match fails the first comparison.
                if (!(r.start < r.end && r.end <= text.size() && r.start >= last))
                    return fmt::format("a {} match outside its text or out of order", patterns::Pattern(v).id());
                last = r.end;
                ++totals.sensitive_matches;
            }
        }
        // The entire text goes in as if a user had pasted it as a word list, which puts long and
        // odd strings through the cleaning.
        const auto words = patterns::word_list(text);
        if (words.size() > patterns::kMaxWords) return "a word list past 1,000 entries";
        for (const auto& w : words)
            if (w.empty() || w.size() > patterns::kMaxWordLength) return "a word list entry of the wrong size";
        return std::nullopt;
    };
    if (const auto* info_ref = doc.trailer.get("Info")) {
        auto info = doc.resolve(*info_ref);
        if (const auto* d = dovel_annot::lookup::dict_of(info.get()))
            for (const auto& [key, value] : *d) {
                // Entries may be references, so each one is resolved before the search; one that
                // resolves to nothing is skipped.
                auto resolved = doc.resolve(value);
                if (resolved)
                    if (auto bad = search(*resolved)) return "document information: " + *bad;
            }
    }
    return each_annotation(doc, deadline, [&](const auto&, const dovel_cos::object::Dict& d) -> std::optional<std::string> {
        const auto* contents = d.get("Contents");
        if (!contents) return std::nullopt;
        auto value = doc.resolve(*contents);
        if (!value) return std::nullopt;
        if (auto bad = search(*value)) return "an annotation's contents: " + *bad;
        return std::nullopt;
    });
}

// The 3D annotations of every page and each one's model: a listed position
// always holds an annotation, a model stays within the decoding limit and a
// refusal says why.
// Image extraction over the first pages, under a small image budget: each
// image listed or reported once, files JPEG or PNG, every refusal with its
// reason.
constexpr std::size_t kImagePages = 16;
// 64 shifted by 20 bits is 67,108,864 bytes, or 64 MiB.
constexpr std::uint64_t kImageAllowance = 64ull << 20;

std::optional<std::string> read_images(const Document& doc, Clock::time_point deadline, Totals& totals) {
    // The clock is read once, before the work starts. From there on the page count and the budget
    // bound the work, not the deadline.
    if (Clock::now() > deadline) return std::nullopt;
    std::vector<std::size_t> pages;
    for (std::size_t k = 0; k < std::min(dovel_model::pages(doc).size(), kImagePages); ++k) pages.push_back(k);
    dovel_create::extract::ImageBudget budget(doc);
    // Taking the smaller value means the allowance can lower the extractor's own budget but not
    // raise it.
    budget.remaining = std::min(budget.remaining, kImageAllowance);
    const auto e = dovel_create::extract::extract_images_within(doc, pages, 0, budget);
    // One set serves both lists, so an image that is exported and also reported as skipped is
    // caught by the second loop.
    std::set<dovel_cos::object::ObjRef> once;
    for (const auto& img : e.images) {
        if (!once.insert(img.object).second) return "an image exported twice";
        if ((img.extension != "jpg" && img.extension != "png") || img.bytes.empty()) return "an empty or unknown image file";
    }
    for (const auto& sk : e.skipped) {
        if (!once.insert(sk.object).second) return "an image reported twice";
        if (sk.message.empty()) return "an image left out without a reason";
    }
    // Added after the checks, so a file with a fault here adds nothing to the image counts.
    totals.images_exported += e.images.size();
    totals.images_skipped += e.skipped.size();
    return std::nullopt;
}

std::optional<std::string> read_models(const Document& doc, Clock::time_point deadline, Totals& totals) {
    namespace model3d = dovel_annot::model3d;
    // Used for the number of pages; the model functions below take a page index and find the page
    // themselves.
    auto pages = dovel_annot::lookup::page_refs(doc);
    if (!pages) return std::nullopt;
    for (std::size_t page = 0; page < pages->size(); ++page) {
        if (Clock::now() > deadline) return std::nullopt;
        auto found = model3d::model_3d_annotations(doc, page);
        // Unlike a page list that can't be read, a page whose 3D annotations can't be listed is a
        // fault.
        if (!found) return fmt::format("page {}: the 3D annotations could not be listed", page + 1);
        for (const auto position : *found) {
            auto model = model3d::model_3d(doc, page, position);
            if (model) {
                ++totals.models;
                // The limit applies to the decoded model, so a small compressed stream must not
                // come back larger than this.
                if (model->bytes.size() > dovel_annot::threed::kMaxModelStream) return "a 3D model over the limit";
                // The PRC reader takes every model's bytes: a PRC stream opens
                // within its ceiling, anything else is refused with a message.
                auto prc = dovel_prc::PrcFile::parse(model->bytes);
                if (prc) {
                    ++totals.prc_models;
                    // Each file structure's globals: the schema, then the
                    // globals entity, refused with a message when not read.
                    for (const auto& fs : prc->file_structures) {
                        // The schema and the globals entity lie one after the other in the same
                        // bits, so the schema has to be read first and the entity continues with
                        // the same reader.
                        dovel_prc::BitReader r(fs.globals);
                        auto schema = dovel_prc::Schema::read(r);
                        // A file structure whose schema can't be read is left out without a fault,
                        // since the globals can't be interpreted without it.
                        if (!schema) continue;
                        dovel_prc::entity::Ctx ctx(r, std::make_shared<const dovel_prc::Schema>(std::move(*schema)),
                                                   fs.authoring_version);
                        if (auto g = ctx.globals(); !g && g.error().message().empty())
                            return "PRC globals refused without a message";
                    }
                } else if (prc.error().message().empty()) {
                    return "a 3D model refused by the PRC reader without a message";
                } else if (prc.error().kind() == dovel_prc::PrcError::Kind::NotPrc) {
                    // Models in another format are expected here. A model refused for a different
                    // reason, with a message, adds to neither of the two PRC counts.
                    ++totals.not_prc_models;
                }
            } else if (model.error().kind() == dovel_annot::AnnotError::Kind::NoComment) {
                // The position came from the listing a few steps earlier, so an answer that no
                // comment is there means the listing and the lookup disagree.
                return fmt::format("page {}: listed 3D annotation {} is not there", page + 1, position + 1);
            } else if (model.error().message().empty()) {
                return "a 3D model refused without a message";
            } else {
                ++totals.refused_models;
            }
        }
    }
    return std::nullopt;
}

// A program through the shaper: a short text in both scripts' directions,
// its glyphs inside the program and its positions finite; mark positioning
// read.
std::optional<std::string> shape_program(const std::vector<std::uint8_t>& program, Totals& totals) {
    namespace shaping = dovel_fonts::source_shaping;
    const shaping::Shaper shaper(program);
    (void)shaper.positions_thai_marks();
    // The face borrows the bytes instead of copying them, so `program` has to outlive `ft`.
    const auto ft = dovel_fonts::pdf::FtFace::open_borrowed(program);
    // Zero stands for a count that isn't known, and the range test below is then skipped rather
    // than failing every glyph.
    const std::uint32_t glyphs = ft ? ft->num_glyphs() : 0;
    bool shaped = false;
    for (const char* text : {"Aa 1", "\xD7\xA9\xD7\x9C", "\xE0\xB8\x99\xE0\xB9\x89\xE0\xB8\xB3"}) {
        auto run = shaper.shape(text, false);
        // A program may lack the glyphs or tables for a script, so a text that isn't shaped is no
        // fault. One text that works is enough for the program to be counted.
        if (!run) continue;
        shaped = true;
        for (const auto& g : run->glyphs) {
            // Glyph numbers start at zero: a program of 100 glyphs allows 0 to 99.
            if (glyphs != 0 && g.glyph >= glyphs)
                return fmt::format("shaping gave glyph {} of a program of {}", g.glyph, glyphs);
            if (!std::isfinite(g.x) || !std::isfinite(g.y) || !std::isfinite(g.advance))
                return "shaping gave a position that is not finite";
        }
    }
    if (shaped) ++totals.shaped_programs;
    return std::nullopt;
}

// Every embedded TrueType or OpenType program through the embedding
// readers: validation, coverage, names, outlines, and a program that
// validates embedded through a glyph mapping into a new document.
std::optional<std::string> read_font_programs(const Document& doc, Clock::time_point deadline, Totals& totals) {
    using dovel_cos::object::Object;
    namespace embedding = dovel_fonts::embedding;
    // Descriptors are found by their type among all numbered objects, so a font program is read
    // even when no page uses it.
    for (std::uint32_t num : doc.object_numbers()) {
        if (Clock::now() > deadline) break;
        auto object = doc.get(num, doc.generation(num));
        const auto* descriptor = object ? object->as_dict() : nullptr;
        if (!descriptor || !descriptor->get("Type") || !descriptor->get("Type")->is_name("FontDescriptor")) continue;
        // These two keys can hold TrueType and OpenType programs. The third key PDF defines,
        // FontFile, is for Type 1 programs and is not read here.
        for (const char* key : {"FontFile2", "FontFile3"}) {
            const Object* file = descriptor->get(key);
            auto stream_object = file ? doc.resolve(*file) : nullptr;
            const auto* stream = stream_object ? stream_object->as_stream() : nullptr;
            if (!stream) continue;
            // Decoding stops being useful past the largest program the embedder takes, so the
            // limit is given to the decoder instead of being checked on the finished bytes.
            auto bytes = stream->decoded_within(embedding::kMaxProgramBytes);
            // FontFile3 may also hold a bare CFF program, which has no sfnt header and is passed
            // over here.
            if (!bytes || !dovel_fonts::pdf::sfnt_header_ok(*bytes)) continue;
            ++totals.font_programs;
            // `bytes` is moved from here. The program is held by a shared pointer because the
            // embedding calls below take it in that form.
            auto program = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
            (void)embedding::covers(*program, "Aa \xD0\x96");
            if (auto bad = shape_program(*program, totals)) return fmt::format("object {}: {}", num, *bad);
            (void)embedding::names(*program);
            for (char32_t c : {U'A', U'a', U'1'}) {
                auto glyph = dovel_fonts::script::glyph_in_face(*program, c);
                // A face without the character is fine. When there is a glyph, its advance must be
                // above zero and within the limit, since later layout depends on it.
                if (glyph && (glyph->advance <= 0 || glyph->advance > dovel_fonts::script::kMaxGlyphAdvance))
                    return fmt::format("object {}: glyph advance {} outside its limits", num, glyph->advance);
            }
            // Failing validation is an accepted outcome for a font from the wild. Passing it is a
            // promise: from here on a refusal to embed the whole program is a fault.
            if (!embedding::validate(*program)) continue;
            ++totals.valid_programs;
            // A new document for each program keeps the swept one unchanged and keeps earlier
            // programs out of the result.
            auto target = Document::new_empty();
            dovel_cos::object::Dict fonts;
            auto whole = embedding::embed(target, fonts, program, "Sweep");
            if (!whole) return fmt::format("object {}: a valid program refused: {}", num, whole.error().message());
            // Maps the text to glyph 0, the .notdef slot of TrueType and OpenType, so the mapping
            // does not depend on which characters the program covers.
            const embedding::GlyphMapping mapping[] = {{"A", 0}};
            // A refusal is tolerated here, unlike for the whole program above; it shows up only as
            // a lower count.
            if (embedding::embed_mapping(target, fonts, program, "Sweep", mapping)) ++totals.embedded_programs;
        }
    }
    return std::nullopt;
}

// PDF/A verification at both levels: every finding a filled catalogue
// template, none twice.
std::optional<std::string> read_pdfa(const Document& doc, Totals& totals) {
    for (const auto level : {dovel_preflight::Level(dovel_preflight::Level::A2b),
                             dovel_preflight::Level(dovel_preflight::Level::A3b)}) {
        auto issues = dovel_preflight::verify(doc, level);
        // The message is built a second time from the template and the stored values, which shows
        // that the parts kept in the finding are the ones its text was made from.
        for (const auto& i : issues)
            if (i.message != dovel_preflight::fill(i.template_, i.argument, i.values))
                return fmt::format("PDF/A finding \"{}\" is not its template filled", i.message);
        // The number is kept before the duplicates are removed in place. If 12 findings become 11,
        // the verifier reported one of them twice.
        const auto found = issues.size();
        dovel_preflight::remove_duplicates(issues);
        if (issues.size() != found) return "PDF/A findings repeated";
        // Added once per level, so a finding present at both levels counts as two in the summary,
        // while the file itself is counted once below.
        totals.pdfa_findings += found;
    }
    ++totals.pdfa_verified;
    return std::nullopt;
}

// PDF/A conversion at PDF/A-3b on a copy: a refusal is one of conversion's
// own; a result that verifies clean declares its level in a packet that
// reads back, one with findings left declares none, and its full save opens
// again.
std::optional<std::string> convert_pdfa(const Document& doc, Clock::time_point deadline, Totals& totals) {
    if (Clock::now() >= deadline) return std::nullopt;
    // The conversion edits its argument, and the readers after this one need the document as it
    // was opened.
    Document copy = doc;
    auto r = dovel_preflight::convert(copy, dovel_preflight::Level::A3b);
    if (!r) {
        const std::string m = r.error().message();
        // The accepted refusals are matched by their wording, the second by its beginning and end
        // because the object number varies. Another text is a fault until it is added here.
        if (m != "syntax error at byte 0: no catalog" && !(m.starts_with("object ") && m.ends_with(" is not a dictionary")))
            return fmt::format("PDF/A conversion refused with \"{}\"", m);
        ++totals.pdfa_refused;
        return std::nullopt;
    }
    // The level is declared only where the result verifies clean; a result
    // with findings left claims no level at all.
    const auto packet = dovel_preflight::metadata(copy);
    // A missing packet fails as well: after a successful conversion there has to be one.
    if (!packet || !dovel_preflight::xmp::parse(*packet)) return "the converted packet does not read back";
    const auto part = dovel_preflight::xmp::identifier(*packet, dovel_preflight::xmp::kPdfaId, "part");
    // A missing part also differs from "3", so this catches a clean result that declares nothing
    // as well as one that declares the wrong part.
    if (r->issues.empty() && part != "3") return "the converted packet does not read back at its level";
    if (!r->issues.empty() && part) return "a converted file with findings left claims a PDF/A level";
    auto saved = dovel_cos::writer::write_full(copy, {});
    if (!saved) {
        // A converted document the writer declines is counted, not failed; there is then no file
        // to open again.
        ++totals.pdfa_unsaved;
        return std::nullopt;
    }
    auto reopened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*saved)));
    if (!reopened) return fmt::format("the converted file does not open again: {}", reopened.error().message());
    // Reached only after the saved bytes opened again, so this count stands for the full path of
    // converting, saving and reopening.
    ++totals.pdfa_converted;
    return std::nullopt;
}

// The structure elements (each once, after its parent), the structure pass
// with every rule (at most 200 findings kept per rule, each its template
// filled), the untagged-content walk of every page, the tags (each once, on
// a page of the document), the headings (trimmed, on a page) and the MCID
// texts of the first 16 pages.
std::optional<std::string> read_structure(const Document& doc, Clock::time_point deadline, Totals& totals) {
    using namespace dovel_a11y;
    const auto list = structure::elements(doc);
    std::unordered_set<dovel_cos::object::ObjRef> seen;
    for (const auto& e : list) {
        // Inserting reports whether the element was new, so one lookup both detects a repeat and
        // records the element for the parent test of those after it.
        if (!seen.insert(e.id).second) return fmt::format("structure element {} listed twice", e.id.display());
        // Parents have to be in the set by now, which lets users of the list build the tree in a
        // single pass. An element without a parent is accepted as it is.
        if (e.parent && !seen.contains(*e.parent))
            return fmt::format("structure element {} listed before its parent", e.id.display());
    }
    totals.structure_elements += list.size();
    const auto pages = dovel_model::pages(doc);
    for (const auto& [rule, found] : structure_checks::run(doc, pages, Options::all().rules)) {
        // `total` counts what a rule found and `findings` holds the part that was kept. 200 kept
        // of 350 is fine; more kept than the total is a contradiction.
        if (found.findings.size() > structure_checks::kKeptFindings || found.total < found.findings.size())
            return fmt::format("{}: {} findings kept of {}", rule.id(), found.findings.size(), found.total);
        for (const auto& f : found.findings)
            if (f.said(in_english) != f.message) return fmt::format("{}: \"{}\" is not its template filled", rule.id(), f.message);
        // Adds the full total, so the summary is not cut down by the limit on kept findings.
        totals.structure_findings += found.total;
    }
    // One scan object gathers the results over the pages. When time runs out the loop stops, and
    // the totals cover the pages reached so far.
    untagged::Scan scan;
    for (std::size_t i = 0; i < pages.size() && Clock::now() < deadline; ++i)
        untagged::scan_page(doc, pages[i].dict, i, scan);
    totals.untagged_pages += scan.untagged.size();
    totals.unread_pages += scan.unread.size();
    // A separate set from `seen`: tags are identified by their own object and generation numbers
    // and may name the same objects as the elements above.
    std::unordered_set<dovel_cos::object::ObjRef> tagged;
    for (const auto& t : tags::tags(doc)) {
        if (!tagged.insert({t.object, t.generation}).second) return fmt::format("tag {} {} R listed twice", t.object, t.generation);
        // A tag may have no page at all. When it has one, the index counts from zero and must lie
        // below the number of pages.
        if (t.page && *t.page >= pages.size()) return fmt::format("tag {} {} R on a page past the end", t.object, t.generation);
    }
    totals.tags += tagged.size();
    for (const auto& h : headings::headings(doc)) {
        // The test for empty text comes first because `front()` and `back()` may not be called on
        // an empty string.
        if (h.text.empty() || h.text.front() == ' ' || h.text.back() == ' ' || h.page >= pages.size())
            return fmt::format("heading \"{}\" untrimmed or off the pages", h.text);
        ++totals.headings;
    }
    for (std::size_t i = 0; i < pages.size() && i < 16 && Clock::now() < deadline; ++i)
        totals.mcid_texts += headings::mcid_texts(doc, pages[i]).size();
    return std::nullopt;
}

// The catalog's XMP packet read as a tree, and the standards the document
// declares; a tree's nodes come after their parents and stay within the
// node limit.
std::optional<std::string> read_metadata(const Document& doc, const std::string& name, Totals& totals) {
    if (const auto packet = dovel_preflight::metadata(doc)) {
        ++totals.packets;
        if (const auto tree = dovel_preflight::xmp::parse(*packet)) {
            ++totals.trees;
            // Checked before the nodes are visited, as the parser promises to stay within this
            // number whatever the packet holds.
            if (tree->nodes.size() > dovel_preflight::xmp::kMaxNodes) return "XMP tree over the node limit";
            // Starts at 1 because node 0 is the root and has no earlier node to point to. Node 4
            // may name 0 to 3 as its parent; since each step up leads to a smaller index, the
            // chain of parents can't loop.
            for (std::size_t i = 1; i < tree->nodes.size(); ++i) {
                if (tree->nodes[i].parent >= i) return "XMP node before its parent";
            }
        } else {
            // Only the name is kept, for the list printed after the summary; a packet the reader
            // refuses does not fail the sweep.
            totals.not_trees.push_back(name);
        }
    }
    const auto declared = dovel_preflight::declared(doc);
    if (declared.pdfa || declared.pdfua || !declared.output_intents.empty()) ++totals.declaring;
    return std::nullopt;
}

// The print library's reader over the raw bytes (it never decrypts or
// repairs): sheets with normalised boxes inside their media box and quarter
// turns, or one of its sentences; then every object of the cross-reference
// map resolved within the read's budget.
std::optional<std::string> read_for_printing(const std::vector<std::uint8_t>& bytes, Totals& totals) {
    using namespace trelk_print::sheets;
    auto sheets = read(bytes);
    if (!sheets) {
        ++totals.print_refused;
        const std::string& m = sheets.error().message();
        // One fixed sentence, or one beginning followed by a detail, is accepted. The comparison
        // is literal, so a change of wording in the print library has to be made here too.
        if (m != "the print-ready PDF has no pages" &&
            !m.starts_with("the print-ready PDF could not be read for printing: "))
            return "the print reader refused with another text: " + m;
    } else {
        ++totals.print_read;
        totals.print_pages += sheets->pages.size();
        // A document without pages must come back as a refusal, so success with an empty list is a
        // fault, as is a list above the limit.
        if (sheets->pages.empty() || sheets->pages.size() > kMaxPages) return "the print reader's page count";
        for (const Sheet& sheet : sheets->pages) {
            const Rect& m = sheet.media_box;
            const Rect& c = sheet.crop_box;
            // The crop box may share edges with the media box but not reach beyond it, and both
            // need a width and a height above zero. Those size tests are negated as a whole so
            // that coordinates that are not numbers fail them.
            if (!(m.llx < m.urx && m.lly < m.ury) || c.llx < m.llx || c.lly < m.lly || c.urx > m.urx || c.ury > m.ury ||
                !(c.llx < c.urx && c.lly < c.ury))
                return "a print sheet's boxes";
            // Leaves 0, 90, 180 and 270. A turn of 360 or 450 must already have been reduced to 0
            // or 90 by the reader.
            if (sheet.rotate % 90 != 0 || sheet.rotate >= 360) return "a print sheet's rotation";
        }
        // Shrunk onto A4 inside 12 points, three collated two-sided copies.
        auto edits = plan(sheets->pages, 595.28, 841.89, true, 12);
        // The paper leaves ample room inside its margins, so a refusal can't be blamed on the
        // paper.
        if (!edits) return "shrink-to-fit refused a usable paper: " + edits.error();
        auto spool = sheets->write(*edits, Repeat{3, true});
        if (!spool) {
            const std::string& m = spool.error().message();
            if (!m.starts_with("the print-ready PDF can't be fitted to the paper: ") &&
                !m.starts_with("the copies can't be written: "))
                return "the spool writer failed with another text: " + m;
        } else if (!*spool) {
            // The writer succeeded but gave no file, which the summary reports as copies left to
            // the printer.
            ++totals.spool_none;
        } else {
            ++totals.spooled;
            // The spool adds to the original instead of rewriting it, so the input must be its
            // exact beginning. The size test comes first because `std::equal` reads as many spool
            // bytes as the input has.
            if ((*spool)->size() < bytes.size() || !std::equal(bytes.begin(), bytes.end(), (*spool)->begin()))
                return "the spool file doesn't begin with the file";
        }
    }
    // Read a second time at a lower level to get at the reader itself, with its cross-reference
    // map and its budget.
    auto chain = read_chain(bytes);
    if (!chain) return std::nullopt;
    Reader& r = chain->reader;
    // The numbers are copied out first so that the loop does not iterate over the map while the
    // reader is resolving objects.
    std::vector<std::uint32_t> numbers;
    for (const auto& [number, entry] : r.xref) numbers.push_back(number);
    // What an object resolves to is dropped. The point is the work it causes, which is charged to
    // the budget checked next.
    for (std::uint32_t n : numbers) (void)r.resolve(Obj{Ref{n, 0}});
    const Budget& b = r.budget;
    // Reaching a limit exactly is allowed; going past it means that some path through the reader
    // does not stop in time.
    if (b.entries > Budget::kMaxEntries || b.decoded > Budget::kMaxDecoded || b.objects > Budget::kMaxObjects ||
        b.bytes > Budget::kMaxBytes)
        return "the print reader passed its budget";
    return std::nullopt;
}

// The font-name step the spool front runs: an error has a text, a renamed
// file opens again.
std::optional<std::string> rename_fonts(const std::shared_ptr<const std::vector<std::uint8_t>>& bytes, Totals& totals) {
    using namespace dovel_print::font_names;
    DecodeBudget budget(kSpoolBudgetBytes, dovel_cos::budget::kUnbounded);
    // Two layers again: the step may fail, and a step that succeeds may have nothing to rename, in
    // which case it gives no new bytes.
    auto renamed = distinct_within(bytes, budget);
    if (!renamed) {
        if (renamed.error().message().empty()) return "the font-name step failed without a text";
        return std::nullopt;
    }
    if (!*renamed) return std::nullopt;
    ++totals.fonts_renamed;
    if (!Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(**renamed))))
        return "a file with renamed fonts doesn't open";
    return std::nullopt;
}

// Runs the readers over one file and turns what they return into faults with the file's name in
// front. A fault doesn't end the sweep, so the later readers still run and a file can collect
// several. The document is shared by all of them, and those that change something work on copies.
void sweep_file(const std::filesystem::path& path, const std::optional<std::string>& password,
                Totals& totals) {
    const auto start = Clock::now();
    // One deadline is shared by the readers, so a slow one early on leaves less time for the rest.
    // Those that are given it stop quietly when it passes.
    const auto deadline = start + kFileLimit;
    const std::string name = std::filesystem::relative(path, dovel_testing::corpus_dir()).string();
    // Held in a shared pointer because the document, the font-name step and the signature reader
    // all work on these same bytes.
    auto buffer = std::make_shared<const std::vector<std::uint8_t>>(read_file(path));
    ++totals.files;
    // These two take the raw bytes and run before the document is opened, so files that are then
    // refused are put through them as well.
    if (auto bad = read_for_printing(*buffer, totals)) totals.faults.push_back(fmt::format("{}: {}", name, *bad));
    if (auto bad = rename_fonts(buffer, totals)) totals.faults.push_back(fmt::format("{}: {}", name, *bad));
    auto doc = password ? Document::open_with_password(buffer, *password) : Document::open(buffer);
    if (!doc) {
        // A file that doesn't open is counted and left. The sweep judges how files are handled,
        // and refusing a damaged one is a valid answer.
        ++totals.refused;
        return;
    }
    ++totals.opened;
    // Our page walk agrees with qpdf's unless a repair note (ours or qpdf's
    // warnings) names the reason.
    if (auto theirs = dovel_testing::qpdf_pages(path, password)) {
        // The comparison is made only when qpdf gave an answer; otherwise the file is not counted
        // as compared.
        const std::size_t ours = dovel_sweep::page_count(*doc);
        ++totals.compared;
        if (ours == theirs->pages) {
            ++totals.agreeing;
        } else if (dovel_testing::notes_explain_pages(*doc->notes) ||
                   dovel_testing::qpdf_repaired_pages(theirs->warnings)) {
            ++totals.explained;
        } else {
            // Neither side noted a repair, so the two walks read the same undamaged structure
            // differently, and that is a fault.
            totals.faults.push_back(fmt::format("{}: {} pages where qpdf's walk lists {}", name, ours,
                                                theirs->pages));
        }
    }
    // Kept apart from the shard's counts until the end, because `out_of_time` has to speak for
    // this file alone.
    dovel_sweep::Counts counts;
    dovel_sweep::load_all(*doc, deadline, counts);
    if (auto bad = dovel_sweep::walk_pages(*doc, deadline, counts))
        totals.faults.push_back(fmt::format("{}: {}", name, *bad));
    if (auto bad = read_metadata(*doc, name, totals)) totals.faults.push_back(fmt::format("{}: {}", name, *bad));
    if (auto bad = read_pdfa(*doc, totals)) totals.faults.push_back(fmt::format("{}: {}", name, *bad));
    if (auto bad = convert_pdfa(*doc, deadline, totals)) totals.faults.push_back(fmt::format("{}: {}", name, *bad));
    if (auto bad = read_structure(*doc, deadline, totals)) totals.faults.push_back(fmt::format("{}: {}", name, *bad));
    if (auto bad = read_font_programs(*doc, deadline, totals))
        totals.faults.push_back(fmt::format("{}: {}", name, *bad));
    if (auto bad = read_comments(*doc, deadline, totals))
        totals.faults.push_back(fmt::format("{}: {}", name, *bad));
    if (auto bad = read_models(*doc, deadline, totals)) totals.faults.push_back(fmt::format("{}: {}", name, *bad));
    if (auto bad = read_images(*doc, deadline, totals)) totals.faults.push_back(fmt::format("{}: {}", name, *bad));
    if (auto bad = read_redaction(*doc, deadline, totals)) totals.faults.push_back(fmt::format("{}: {}", name, *bad));
    if (auto bad = search_texts(*doc, deadline, totals)) totals.faults.push_back(fmt::format("{}: {}", name, *bad));
    if (auto bad = read_xfa(*doc, totals)) totals.faults.push_back(fmt::format("{}: {}", name, *bad));
    if (auto bad = read_signatures(*doc, deadline, totals))
        totals.faults.push_back(fmt::format("{}: {}", name, *bad));
    if (auto bad = read_evidence(*doc, totals)) totals.faults.push_back(fmt::format("{}: {}", name, *bad));
    // The byte ranges in the signatures are offsets into the file, so the buffer passed here must
    // be the one the document was opened from.
    if (auto bad = read_signature_fields(*doc, buffer, deadline, totals))
        totals.faults.push_back(fmt::format("{}: {}", name, *bad));
    // The exchange starts with a full export before it looks at the clock, so it isn't begun once
    // the time is up.
    if (Clock::now() < deadline)
        if (auto bad = exchange_fdf(*doc, deadline, totals)) totals.faults.push_back(fmt::format("{}: {}", name, *bad));
    if (Clock::now() < deadline)
        if (auto bad = exchange_xfdf(*doc, deadline, totals)) totals.faults.push_back(fmt::format("{}: {}", name, *bad));
    // Saving takes no deadline of its own, which makes this test the last chance to leave it out.
    // The password goes along because the saved copies have to be opened again.
    if (Clock::now() < deadline)
        if (auto bad = dovel_sweep::save_and_reopen(*doc, password, totals.saved))
            totals.faults.push_back(fmt::format("{}: {}", name, *bad));
    const auto took = std::chrono::duration<double>(Clock::now() - start).count();
    // The comma joins both assignments under the one condition, so the time and the name always
    // change together.
    if (took > totals.slowest) totals.slowest = took, totals.slowest_name = name;
    // The one place where an overrun is reported. The flag covers loading and walking that were
    // cut short, the clock whatever came after them.
    if (counts.out_of_time || Clock::now() > deadline)
        totals.faults.push_back(fmt::format("{}: over the time limit ({:.1f} s of processor time)", name, took));
    // Also reached by files with faults or past their time, so the printed counts include the work
    // done on them.
    totals.counts += counts;
}

// The parameter is the shard number; the fixture itself holds no state.
class Sweep : public testing::TestWithParam<std::size_t> {};

TEST_P(Sweep, OpensLoadsWalksAndSavesEveryFile) {
    // Each shard lists the corpus for itself, so the list has to come in the same order every time
    // for the shares to fit together without gaps or overlaps.
    const auto files = dovel_testing::corpus_pdfs();
    // A checkout without the corpus skips the test instead of failing it or passing with nothing
    // swept.
    if (files.empty()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    const auto notes = manifest_notes();
    Totals totals;
    // A shard whose number lies beyond the end of a small corpus has no files and passes.
    for (std::size_t i = GetParam(); i < files.size(); i += kShards) {
        const std::string name = std::filesystem::relative(files[i], dovel_testing::corpus_dir()).string();
        auto it = notes.find(name);
        // No row for the file and a row whose note holds no readable password both lead to opening
        // the file without one.
        const auto password = it == notes.end() ? std::nullopt : dovel_testing::manifest_password(it->second);
        sweep_file(files[i], password, totals);
    }
    const auto& c = totals.counts;
    // The placeholders are matched to the arguments by position alone, so a number added to the
    // text needs its argument at the same place in the list; two counters swapped would print
    // without complaint.
    std::cout << fmt::format(
        "shard {}: {} files, {} opened, {} refused; {} objects ({} unreadable), {} streams decoded "
        "({} undecodable, {} bytes), {} pages, {} operations, {} instructions; {} saves reopened, "
        "{} declined; page counts compared with qpdf on {} files: {} agree, {} differ after repairs; "
        "XMP packets {} ({} as trees), declaring standards {}; font programs {} ({} valid, {} glyph-mapped, {} shaping a text); "
        "annotations {} ({} not redrawn for their text); 3D models {} ({} refused; {} PRC files, {} not PRC); FDF exports {} ({} refused), {} imported back; "
        "XFDF exports {}, {} imported back, {} comment sets pasted; XFA packets {} ({} templates parsed, {} data trees); "
        "signature values {} ({} read as SignedData, {} time-stamp tokens, {} read); revocation evidence and "
        "certificates {} ({} read); "
        "redaction marks {} ({} unusable), pages whose content can't be redacted {}, files localised {}; "
        "slowest {} ({:.2f} s)\n",
        GetParam(), totals.files, totals.opened, totals.refused, c.objects, c.unreadable, c.streams,
        c.undecodable, c.decoded_bytes, c.pages, c.operations, c.instructions, totals.saved.saved,
        totals.saved.refused, totals.compared, totals.agreeing, totals.explained, totals.packets, totals.trees,
        totals.declaring, totals.font_programs, totals.valid_programs, totals.embedded_programs, totals.shaped_programs, totals.comments,
        totals.refused_comments, totals.models, totals.refused_models, totals.prc_models, totals.not_prc_models, totals.fdf_exported, totals.fdf_refused, totals.fdf_imported, totals.xfdf_exported,
        totals.xfdf_imported, totals.xfdf_pasted, totals.xfa_packets, totals.xfa_templates, totals.xfa_data, totals.signatures,
        totals.signed_data, totals.tokens, totals.tokens_read, totals.evidence, totals.evidence_read, totals.marks, totals.unusable_marks,
        totals.unreadable_pages, totals.localised, totals.slowest_name,
        totals.slowest);
    std::cout << fmt::format("  images extracted {} ({} left out with a reason; the first {} pages)\n",
                             totals.images_exported, totals.images_skipped, kImagePages);
    std::cout << fmt::format("  texts searched for sensitive data {} ({} matches)\n", totals.searched_texts,
                             totals.sensitive_matches);
    std::cout << fmt::format("  files verified against PDF/A {} ({} findings at both levels)\n", totals.pdfa_verified,
                             totals.pdfa_findings);
    std::cout << fmt::format("  converted to PDF/A-3b and saved {} ({} refused, {} not saved)\n", totals.pdfa_converted,
                             totals.pdfa_refused, totals.pdfa_unsaved);
    std::cout << fmt::format("  structure elements {} ({} structure findings); pages with untagged painting {}, "
                             "not read to the end {}\n",
                             totals.structure_elements, totals.structure_findings, totals.untagged_pages,
                             totals.unread_pages);
    std::cout << fmt::format("  tags {}, headings {}, MCIDs with text {} (the first 16 pages)\n", totals.tags,
                             totals.headings, totals.mcid_texts);
    std::cout << fmt::format("  read for printing {} ({} pages), refused {}; spooled shrunk with copies {}, "
                             "copies left to the printer {}; files with fonts renamed {}\n",
                             totals.print_read, totals.print_pages, totals.print_refused, totals.spooled,
                             totals.spool_none, totals.fonts_renamed);
    std::cout << fmt::format("  signature fields {} ({} forms not read whole); changes after {} signatures "
                             "classified ({} disallowed); {} signed entries validated ({} valid, {} unknown, "
                             "{} invalid)\n",
                             totals.sig_fields, totals.incomplete_forms, totals.changes_classified,
                             totals.changes_disallowed, totals.validated, totals.verdicts[0], totals.verdicts[1],
                             totals.verdicts[2]);
    for (const auto& name : totals.not_trees) std::cout << "  XMP packet not read as a tree: " << name << "\n";
    // This failure doesn't stop the test, so one run reports all the faults of the shard, and they
    // come after the summary.
    for (const auto& fault : totals.faults) ADD_FAILURE() << fault;
}

// The range leaves out its end, giving shards 0 to 7. Each becomes a test of its own, which is
// what allows them to run in parallel.
INSTANTIATE_TEST_SUITE_P(Corpus, Sweep, testing::Range<std::size_t>(0, kShards));

}  // namespace
