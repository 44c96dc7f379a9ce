// Settings, presets, the target version, the error texts, the size measure
// and the driver.
#include "optimize/lib.h"

#include <fmt/format.h>

#include <algorithm>

#include "annot/lookup.h"
#include "cos/writer.h"
#include "crypt/handler.h"
#include "optimize/dicts.h"
#include "optimize/external_refs.h"
#include "optimize/form_actions.h"
#include "optimize/fragments.h"
#include "optimize/images.h"
#include "optimize/links.h"
#include "optimize/unused.h"

namespace dovel_optimize {
namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;

// The order follows Compatibility::Value: text() indexes the table with the enum value and
// from_version casts an index back to it, so a new version has to go into both at the same
// position. Slot 0 belongs to Retain and is empty.
constexpr std::string_view kVersionTexts[] = {"", "1.4", "1.5", "1.6", "1.7", "2.0"};

// One code point decoded from the front of `s` and its length; none for a
// byte that starts no well-formed sequence.
std::optional<std::pair<char32_t, std::size_t>> first_char(std::string_view s) {
    if (s.empty()) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(s[0]);
    // The lead byte's high bits give the length: 0xxxxxxx is one byte, 110xxxxx two, 1110xxxx
    // three, 11110xxx four. A continuation byte (10xxxxxx) gives 0 and is refused on the next
    // line, as is a sequence cut short by the end of the text.
    std::size_t n = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
    if (n == 0 || s.size() < n) return std::nullopt;
    char32_t c = n == 1 ? b0 : n == 2 ? (b0 & 0x1f) : n == 3 ? (b0 & 0x0f) : (b0 & 0x07);
    for (std::size_t i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b >> 6) != 2) return std::nullopt;
        // Each continuation byte adds six bits. For E2 80 89 the lead leaves 2, then 2<<6 is 0x80,
        // then (0x80<<6)|9 is 0x2009, a thin space that is_white accepts.
        c = (c << 6) | (b & 0x3f);
    }
    return std::pair{c, n};
}

// Unicode's White_Space property.
bool is_white(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
           c == 0x3000;
}

// Trims by code point, not by byte, so a no-break space (C2 A0) goes as a whole. The result is a
// view into the caller's text and lives no longer than that text.
std::string_view trim_white(std::string_view s) {
    while (auto c = first_char(s)) {
        if (!is_white(c->first)) break;
        s.remove_prefix(c->second);
    }
    // The end has no lead byte to start from, so the loop steps back over continuation bytes,
    // looking at no more than the last four bytes, and decodes forward from there.
    while (!s.empty()) {
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) >> 6) == 2 && s.size() - start < 4) --start;
        auto c = first_char(s.substr(start));
        // The decoded character must reach exactly to the end. With a space followed by a stray
        // 0x80, the step back lands on the space, which decodes to one byte out of two, so
        // trimming stops and the bytes stay.
        if (!c || c->second != s.size() - start || !is_white(c->first)) break;
        s.remove_suffix(c->second);
    }
    return s;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds A to Z by hand, so the process locale has no say and bytes above 0x7F have to
        // match exactly.
        auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

Result<void> check_version(const Document& doc, Compatibility chosen) {
    // Retain has to leave before the comparison below: it is the smallest enum value and would
    // count as older than every real version.
    if (chosen.is_retain()) return {};
    const auto* handler = doc.output_handler();
    if (handler == nullptr) return {};
    std::vector<dovel_crypt::Method> methods;
    for (const auto& entry : handler->dict().crypt_filters) methods.push_back(entry.second);
    auto needed = version_for_encryption(handler->dict().v, methods);
    if (needed && chosen < *needed)
        return fail(OptimizeError::encryption_needs_version(std::string(needed->text()), std::string(chosen.text())));
    return {};
}

// An empty callback means nobody wants to cancel; calling an empty std::function would throw.
bool ask(Progress& progress, const Stage& stage) { return !progress || progress(stage); }

// Sets the header version and drops the catalog's own /Version.
Result<void> apply_version(Document& doc, Compatibility chosen, std::optional<ObjRef> catalog) {
    if (chosen.is_retain()) return {};
    // Set ahead of the catalog check, so the header takes the chosen version even when the trailer
    // gives no catalog reference.
    doc.set_version(std::string(chosen.text()));
    if (!catalog) return {};
    auto obj = doc.get(catalog->num, catalog->generation);
    const Dict* d = dict_of(*obj);
    if (d == nullptr || !d->contains("Version")) return {};
    // In PDF a catalog /Version later than the header's wins over it, so an entry left here could
    // undo the choice of a lower version.
    if (auto done = doc.update_dict(*catalog, [](Dict& c) { c.remove("Version"); }); !done)
        return fail(done.error());
    return {};
}

}  // namespace

std::optional<Compatibility> version_for_encryption(std::int64_t v,
                                                    std::span<const dovel_crypt::Method> methods) {
    const bool aesv2 = std::find(methods.begin(), methods.end(), dovel_crypt::Method::AesV2) != methods.end();
    const bool aesv3 = std::find(methods.begin(), methods.end(), dovel_crypt::Method::AesV3) != methods.end();
    // Tested first, so an AesV3 filter asks for 1.7 whatever /V says. Below, AesV2 counts only
    // under /V 4; a smaller /V without AesV3 gives none, which check_version takes as no
    // restriction.
    if (v >= 5 || aesv3) return Compatibility::V1_7;
    if (v == 4) return aesv2 ? Compatibility::V1_6 : Compatibility::V1_5;
    return std::nullopt;
}

std::string_view Compatibility::text() const { return kVersionTexts[static_cast<std::size_t>(value_)]; }

std::optional<Compatibility> Compatibility::from_version(std::string_view text) {
    // Starts at 1 so that an empty text gives none instead of matching Retain's slot. "1.6"
    // matches at index 3, which is V1_6.
    for (std::size_t i = 1; i < std::size(kVersionTexts); ++i)
        if (text == kVersionTexts[i]) return Compatibility(static_cast<Value>(i));
    return std::nullopt;
}

std::optional<Compatibility> Compatibility::from_name(std::string_view text) {
    std::string_view rest = trim_white(text);
    // Takes off exactly one space after the letters and does not trim again. " PDF 1.7 " becomes
    // "PDF 1.7", then "1.7", and is found; with two spaces inside, " 1.7" is left and matches
    // nothing. "pdf retain" is accepted too.
    if (rest.size() >= 4 && ascii_iequal(rest.substr(0, 4), "pdf ")) rest.remove_prefix(4);
    if (ascii_iequal(rest, "retain")) return Compatibility(Value::Retain);
    return from_version(rest);
}

std::optional<Preset> Preset::from_name(std::string_view text) {
    if (text == "standard") return Preset(Value::Standard);
    if (text == "mobile") return Preset(Value::Mobile);
    return std::nullopt;
}

// The presets differ only in the resolution and JPEG quality of colour and grey images. In both,
// above_ppi is 1.5 times ppi: 96 and 144, 150 and 225, and 300 and 450 for mono.
Settings Preset::settings() const {
    Settings s;
    const bool mobile = value_ == Value::Mobile;
    ImageSettings image;
    image.ppi = mobile ? 96 : 150;
    image.above_ppi = mobile ? 144 : 225;
    image.compression = ImageCompression::jpeg(mobile ? 80 : 60);
    image.downsample = true;
    s.color = s.gray = image;
    s.mono = MonoSettings{300, 450, MonoCompression::ccitt_g4, true};
    // What is not set here keeps its default: tags, search index, print settings, form actions and
    // external references stay in the document, the version stays Retain and the thread count
    // stays unset.
    s.merge_fragments = s.discard_thumbnails = s.discard_alternate_images = true;
    s.flate_unencoded = s.object_streams = s.lzw_to_flate = s.recompress_flate = true;
    s.remove_invalid_links = s.remove_unreferenced_dests = true;
    return s;
}

OptimizeError OptimizeError::form_actions_too_deep(ObjRef r) {
    OptimizeError e(Kind::FormActionsTooDeep);
    e.ref_ = r;
    return e;
}

OptimizeError OptimizeError::encryption_needs_version(std::string required, std::string chosen) {
    OptimizeError e(Kind::EncryptionNeedsVersion);
    e.required_ = std::move(required);
    e.chosen_ = std::move(chosen);
    return e;
}

OptimizeError OptimizeError::cos(CosError c) {
    OptimizeError e(Kind::Cos);
    e.cos_ = std::move(c);
    return e;
}

OptimizeError OptimizeError::external_refs_too_deep(ObjRef r) {
    OptimizeError e(Kind::ExternalRefsTooDeep);
    e.ref_ = r;
    return e;
}

std::string OptimizeError::message() const {
    switch (kind_) {
        case Kind::NoPageTree:
            return "the document has no page tree";
        case Kind::FormActionsTooDeep:
            return fmt::format(
                "object {} nests or chains its form actions too deeply, or the document holds too many "
                "actions, to discard them",
                ref_);
        case Kind::EncryptionNeedsVersion:
            return fmt::format("the document's encryption requires PDF {} or later (chosen: PDF {})", required_,
                               chosen_);
        case Kind::Cos:
            return cos_ ? cos_->message() : std::string();
        case Kind::ExternalRefsTooDeep:
            return fmt::format("object {} holds too many actions or bookmarks to take out its links to other documents",
                               ref_);
        case Kind::Cancelled:
            return "the optimization was cancelled";
    }
    // Every enumerator returns inside the switch; this line only serves a value outside the
    // enumeration.
    return {};
}

std::optional<std::uint64_t> stored_len(const dovel_cos::object::Stream& stream) {
    const std::uint64_t data = stream.data.view().size();
    // Works on a copy, so the caller's stream keeps its own /Length. The entry has to be set
    // before writing because its digits count towards the size: 1000 data bytes with a dictionary
    // written in 40 bytes give 1040.
    Dict dict = stream.dict;
    dict.set("Length", Object::integer(static_cast<std::int64_t>(data)));
    dovel_cos::writer::Buffer out;
    dovel_cos::writer::write_dict(dict, out);
    std::uint64_t sum;
    if (__builtin_add_overflow(static_cast<std::uint64_t>(out.size()), data, &sum)) return std::nullopt;
    return sum;
}

Result<Stats> optimize_with_progress(Document& doc, const Settings& settings, Progress progress) {
    Stats stats;
    // 1-3: nothing changes before the version and the page tree are known.
    if (auto ok = check_version(doc, settings.compatibility); !ok) return fail(ok.error());
    auto listed = dovel_annot::lookup::page_refs(doc);
    if (!listed) return fail(OptimizeError::no_page_tree());
    const std::vector<ObjRef> pages = std::move(*listed);
    // One budget object serves the strip merge, the image pass and, much later, the LZW pass.
    dovel_cos::budget::ImageBudget budget(doc);

    // 4-6: strips, images, unused XObject entries.
    if (settings.merge_fragments) {
        for (const ObjRef& page : pages) {
            // Asked before the page is touched, so a refusal here leaves this page as it was while
            // the merges on earlier pages stay.
            if (!ask(progress, Stage::pages(0, pages.size()))) return fail(OptimizeError::cancelled());
            auto n = fragments::merge_page(doc, page, stats.merged_images, progress, budget);
            if (!n) return fail(n.error());
            stats.fragments_merged += *n;
        }
    }
    // The content the image inventory decodes is read again by the
    // unused-entry scan: kept for it, within a bound.
    DecodedContents decoded;
    // Runs whatever the flags say; the settings go in with the call.
    if (auto ok = images::run(doc, pages, settings, stats, progress, budget, &decoded); !ok) return fail(ok.error());
    if (!ask(progress, Stage::cleanup())) return fail(OptimizeError::cancelled());
    auto removed = unused::remove_unused(doc, pages, progress, &decoded);
    // Frees the kept contents as soon as the scan, their last reader, is done, so they take no
    // memory during the later passes.
    decoded = DecodedContents{};
    if (!removed) return fail(removed.error());
    stats.unused_xobjects = *removed;

    // 7-10: optional data and the version.
    if (settings.discard_thumbnails) {
        auto n = discard_thumbnails(doc, pages);
        if (!n) return fail(n.error());
        stats.thumbnails = *n;
    }
    // The stream objects, listed once for the passes that read streams
    // alone: none of the passes after this point makes a stream.
    std::vector<std::uint32_t> streams;
    // The condition names each pass that is handed the list below. A further pass using it must be
    // added here, or it could be given an empty list and find no streams to work on.
    if (settings.discard_alternate_images || settings.lzw_to_flate || settings.flate_unencoded ||
        settings.recompress_flate)
        streams = stream_numbers(doc);
    if (settings.discard_alternate_images) {
        auto n = discard_alternate_images(doc, &streams);
        if (!n) return fail(n.error());
        stats.alternate_images = *n;
    }
    // Without a /Root reference the tag, search index and print setting passes are skipped and
    // their counts stay zero.
    const std::optional<ObjRef> catalog = doc.trailer.reference("Root");
    if (auto ok = apply_version(doc, settings.compatibility, catalog); !ok) return fail(ok.error());
    if (catalog) {
        if (settings.discard_tags) {
            auto done = discard_tags(doc, *catalog, pages);
            if (!done) return fail(done.error());
            stats.tags_removed = *done;
        }
        if (settings.discard_search_index) {
            auto n = discard_search_index(doc, *catalog);
            if (!n) return fail(n.error());
            stats.search_indexes = *n;
        }
        if (settings.discard_print_settings) {
            auto n = discard_print_settings(doc, *catalog);
            if (!n) return fail(n.error());
            stats.print_settings += *n;
        }
    }

    // 11-14: actions, links, external references, destinations, in this
    // order so that destinations freed by the link passes go too.
    if (settings.discard_form_actions) {
        auto n = form_actions::discard(doc);
        if (!n) return fail(n.error());
        stats.form_actions = *n;
    }
    if (settings.remove_invalid_links) {
        auto n = links::remove_invalid(doc, pages);
        if (!n) return fail(n.error());
        stats.invalid_links = n->first;
        stats.invalid_bookmarks = n->second;
    }
    if (settings.discard_external_refs) {
        auto n = external_refs::discard(doc, pages);
        if (!n) return fail(n.error());
        stats.external_links = n->first;
        stats.external_bookmarks = n->second;
    }
    if (settings.remove_unreferenced_dests) {
        auto n = links::remove_unreferenced_dests(doc);
        if (!n) return fail(n.error());
        stats.unreferenced_dests = *n;
    }

    // 15-16: stream encodings, over the stream objects listed above.
    if (settings.lzw_to_flate) {
        // Goes ahead of the Flate recompression, so the Flate streams made here are within that
        // pass's reach.
        if (auto ok = reencode_lzw(doc, budget, stats, progress, &streams); !ok) return fail(ok.error());
    }
    // With the recompression on, it compresses the unfiltered streams too,
    // once each and on its threads.
    if (settings.flate_unencoded) {
        // The third argument hands unfiltered streams over when recompression is on; ASCII
        // wrappers are still removed here.
        if (auto ok = compress_unencoded(doc, stats, settings.recompress_flate, &streams); !ok)
            return fail(ok.error());
    }
    if (settings.recompress_flate) {
        // Takes unfiltered streams only if flate_unencoded is set as well; with recompression
        // alone they are left as they are.
        if (auto ok = recompress_flate_streams(doc, settings, stats, progress, settings.flate_unencoded, &streams); !ok)
            return fail(ok.error());
    }
    return stats;
}

}  // namespace dovel_optimize
