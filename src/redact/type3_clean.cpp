// The Type 3 clean-up of one run: resource holders of the page tree, the
// forms reachable from them, the fonts they name, the glyph names each font's
// encoding gives, the glyphs the rewritten document still shows, and the
// cleaning of each font (glyph procedures, resources, forms below the font,
// holders of a font that shows nothing any more).
#include <algorithm>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "cos/utf8.h"
#include "fonts/tables/tables.h"
#include "model/document_source.h"
#include "redact/interp/prune.h"
#include "redact/type3.h"

namespace dovel_redact::type3 {

namespace {

using dovel_content::Op;
using dovel_cos::object::Array;
using dovel_cos::object::Stream;
using dovel_fonts::tables::Table;

// Lifts a CosError into the RedactError that most functions here return, so that errors of the
// lower helpers can be passed on through std::unexpected.
RedactError cos(CosError e) { return RedactError(std::move(e)); }

// The /Resources of the object under `ref`.
std::optional<Dict> owner_resources(const Document& doc, ObjRef ref) { return resources_of(doc, *doc.get(ref.num, ref.generation)); }

// The resources of each holder, those that several holders share by
// reference once (what one of them yields, the others yield again).
std::vector<Dict> distinct_holder_resources(const Document& doc, std::span<const Holder> holders) {
    std::vector<Dict> out;
    std::unordered_set<ObjRef> shared;
    for (const Holder& h : holders) {
        auto held = doc.get(h.node.num, h.node.generation);
        const Dict* node = dict_of(held.get());
        const Object* value = node ? node->get("Resources") : nullptr;
        // Sharing is judged by reference, not by content: if a tree node and a page both hold 40 0
        // R, the second is skipped, while equal dictionaries written directly in two holders are
        // both kept.
        if (const auto ref = value ? value->as_ref() : std::nullopt; ref && !shared.insert(*ref).second) continue;
        if (auto r = resources_of(doc, *held)) out.push_back(std::move(*r));
    }
    return out;
}

// Matches the exact name. For other names, such as Symbol, the empty result makes glyph_table
// refuse the font rather than guess its glyph names.
std::optional<Table> base_table(std::string_view name) {
    if (name == "StandardEncoding") return Table::Standard;
    if (name == "MacRomanEncoding") return Table::MacRoman;
    if (name == "WinAnsiEncoding") return Table::WinAnsi;
    if (name == "MacExpertEncoding") return Table::MacExpert;
    return std::nullopt;
}

// The base encoding's glyph name of a code.
std::optional<std::string> base_name(Table t, std::uint8_t code) {
    // The PDF table names these two WinAnsi codes after the ASCII glyphs.
    if (t == Table::WinAnsi && code == 160) return "space";
    if (t == Table::WinAnsi && code == 173) return "hyphen";
    // A code the table leaves unnamed, such as 129 in WinAnsi, yields no name instead of an empty
    // string.
    if (auto n = dovel_fonts::tables::encoding_name(t, code)) return std::string(*n);
    return std::nullopt;
}

// The usage of one glyph procedure's content.
std::expected<UsedInGlyphs, RedactError> glyph_usage(const Document& doc, const Object& value, GlyphReads& reads) {
    // The cache is keyed by reference, so a procedure shared by several glyphs or fonts is decoded
    // and charged once. A value given directly has no key and is not cached.
    const auto ref = value.as_ref();
    if (ref)
        if (auto hit = reads.cache.find(*ref); hit != reads.cache.end()) return hit->second;
    auto resolved = doc.resolve(value);
    const Stream* stream = resolved->as_stream();
    if (!stream) return std::unexpected(cos(cleanup_refusal(kCharProcNotStream)));
    const auto direct = doc.with_direct_parms(*stream);
    // The cost goes to the budget in `reads`, which lasts as long as the caller keeps that object.
    // The allowance that pays for forms is not touched here.
    auto decoded = reads.budget.charge(direct, dovel_cos::budget::kUnbounded, [](const Stream& s, std::uint64_t limit) {
        return s.decoded_within_counted(limit);
    });
    if (!decoded) return std::unexpected(cos(decoded.error()));
    UsedInGlyphs used;
    auto reader = dovel_content::ops(decoded->first);
    Op op;
    while (reader.next_into(op)) record_used(op, used);
    // This check has to follow the loop, once the reader has been through the content. Skipped
    // bytes may have named a resource, and pruning by an incomplete usage could remove something
    // the glyph draws, so the font is refused instead.
    if (reader.skipped() != 0) return std::unexpected(cos(refusal(kGlyphSyntax)));
    // Reached after a full read, so a failed or partly read procedure leaves no cache entry.
    if (ref) reads.cache.emplace(*ref, used);
    return used;
}

// Prunes the resources of the forms below a font to what their content
// uses, to any depth below its pruned resources.
std::expected<void, RedactError> prune_forms_below(Document& doc, const Dict& font_resources, DecodeBudget& allowance) {
    // Each entry is an object and its depth, with 0 for those the font names itself. An explicit
    // stack keeps deep nesting off the call stack.
    std::vector<std::pair<ObjRef, std::uint64_t>> stack;
    for (const auto& [name, value] : res_dict(doc, font_resources, "XObject"))
        if (auto r = value.as_ref()) stack.emplace_back(*r, 0);
    std::unordered_set<ObjRef> seen;
    while (!stack.empty()) {
        const auto [ref, depth] = stack.back();
        stack.pop_back();
        // Stops cycles, such as a form naming itself, and handles a form named from several places
        // once.
        if (!seen.insert(ref).second) continue;
        // Tested before the object's kind is known, so images count as well. With 65 chained forms
        // at depths 0 to 64, an image named by the last one sits at depth 65.
        if (depth > kMaxFormDepth || seen.size() > kMaxFormRefs) return std::unexpected(cos(cleanup_refusal(kFormsTooDeep)));
        auto held = doc.get(ref.num, ref.generation);
        const Stream* form = held->as_stream();
        if (!form || form->dict.name("Subtype") != "Form") continue;
        const Object* value = form->dict.get("Resources");
        if (!value) continue;
        auto resolved = doc.resolve(*value);
        // A null /Resources counts as absent, and the form is passed over before its content is
        // decoded. Another value that is not a dictionary is refused below.
        if (resolved->is_null()) continue;
        const Dict* own = dict_of(resolved.get());
        if (!own) return std::unexpected(cos(cleanup_refusal(kFormResourcesNotDict)));
        // Pruning works on a copy, so a dictionary that other objects share by reference is not
        // altered. The copy reaches the document through update_dict, and only if something was
        // removed.
        Dict copy = *own;
        // Decoding a form draws on the caller's allowance, which one run shares between its fonts.
        // The page budget made below is new for each form.
        auto bytes = decode_charged(doc, *form, allowance, kStreamLimit);
        if (!bytes) return std::unexpected(cos(bytes.error()));
        const std::vector<std::vector<std::uint8_t>> pieces{std::move(*bytes)};
        DecodeBudget budget = DecodeBudget::page();
        auto ops = interp::prune::resource_ops(doc, budget, copy, pieces);
        if (!ops) return std::unexpected(cos(ops.error()));
        UsedInGlyphs used;
        for (const Op& op : *ops) record_used(op, used);
        // Device colour operators such as rg, g and k use these spaces implicitly, without naming
        // them. record_used can't see that use, so the names are added by hand; otherwise they
        // would be pruned and the form's colours could change.
        for (const char* space : {"DefaultRGB", "DefaultGray", "DefaultCMYK"})
            used.sets[UsedInGlyphs::ColorSpace].emplace(space);
        // A form whose resources are fully used is not written and stays unmodified. One that
        // loses everything keeps an empty /Resources dictionary, because the key is set here and
        // not removed.
        if (prune_type3_font_resources(doc, copy, used)) {
            auto stored = doc.update_dict(ref, [&](Dict& d) { d.set("Resources", Object(copy)); });
            if (!stored) return std::unexpected(cos(stored.error()));
        }
        // Walks the pruned copy, so a form that the content doesn't use is neither decoded nor
        // changed on account of this entry.
        for (const auto& [name, entry] : res_dict(doc, copy, "XObject"))
            if (auto r = entry.as_ref()) stack.emplace_back(*r, depth + 1);
    }
    return {};
}

// Unlinks a font that shows nothing any more from every holder and form.
std::expected<void, RedactError> unlink_from_holders(Document& doc, std::span<const Holder> holders,
                                                     std::span<const FormHolder> forms, FontKey key) {
    std::vector<ObjRef> owners;
    for (const Holder& h : holders) owners.push_back(h.node);
    for (const FormHolder& f : forms) owners.push_back(f.form);
    for (const ObjRef owner : owners) {
        // Resources are read from the document again for each font. The copies in `forms` date
        // from before the cleaning, and writing one back would restore the names of fonts unlinked
        // earlier in the run.
        auto resources = owner_resources(doc, owner);
        if (!resources) continue;
        if (!remove_font_from_holders(key, doc, *resources)) continue;
        // The owner receives its own direct dictionary. If it held 40 0 R, object 40 keeps its
        // entries and other users of it see no change.
        auto stored = doc.update_dict(owner, [&](Dict& d) { d.set("Resources", Object(*resources)); });
        if (!stored) return std::unexpected(cos(stored.error()));
    }
    return {};
}

}  // namespace

// Builds the map from the codes 0 to 255 to glyph names: names from /Differences first, then those
// of the base encoding. A code that neither names stays empty.
std::expected<GlyphTable, CosError> glyph_table(const Document& doc, const Dict& font) {
    const Object* value = font.get("Encoding");
    if (!value) return std::unexpected(cleanup_refusal(kMissingEncoding));
    auto encoding = doc.resolve(*value);
    GlyphTable differences;
    // The base used when the encoding is a dictionary that gives no /BaseEncoding name.
    std::string base = "StandardEncoding";
    if (auto name = encoding->as_name()) {
        base = std::string(*name);
    } else if (const Dict* d = encoding->as_dict()) {
        if (const Object* diffs = d->get("Differences")) {
            auto array = doc.resolve(*diffs);
            if (const Array* a = array->as_array()) {
                // Names that come before the first number start at code 0.
                std::int64_t code = 0;
                for (const Object& element : *a) {
                    auto item = doc.resolve(element);
                    if (item->kind() == Object::Kind::Integer) {
                        code = *item->as_int();
                    } else if (auto glyph = item->as_name()) {
                        // An out-of-range name is dropped but still uses up its code. In [300 /x
                        // 255 /y /z], x at 300 and z at 256 are ignored and y lands on 255; in [-1
                        // /x /y], y lands on 0. A later name for the same code replaces the
                        // earlier one.
                        if (code >= 0 && code <= 255) differences[static_cast<std::size_t>(code)] = std::string(*glyph);
                        // Holds at the largest value, since the number comes from the document and
                        // signed overflow is undefined behaviour.
                        if (code < std::numeric_limits<std::int64_t>::max()) ++code;
                    }
                }
            }
        }
        // Read without resolving, so a base given as a reference is ignored and the default stays
        // in force.
        if (auto b = d->name("BaseEncoding")) base = std::string(*b);
    } else {
        return std::unexpected(cleanup_refusal(kInvalidEncoding));
    }
    const auto table = base_table(base);
    // The name may hold bytes that are not UTF-8, so it is converted with replacement characters
    // before it enters the message.
    if (!table) return std::unexpected(cleanup_refusal(fmt::format(kUnsupportedBase, dovel_cos::utf8::lossy(base))));
    GlyphTable out;
    for (std::size_t code = 0; code < 256; ++code)
        out[code] = differences[code] ? differences[code] : base_name(*table, static_cast<std::uint8_t>(code));
    return out;
}

// Adds the resource name that one operator uses to the set of its category. Operators that name no
// resource leave `used` as it was.
void record_used(const Op& op, UsedInGlyphs& used) {
    const std::string_view o = op.operator_;
    std::optional<UsedInGlyphs::Category> category;
    if (o == "Do") category = UsedInGlyphs::XObject;
    else if (o == "CS" || o == "cs") category = UsedInGlyphs::ColorSpace;
    else if (o == "SCN" || o == "scn") category = UsedInGlyphs::Pattern;
    else if (o == "sh") category = UsedInGlyphs::Shading;
    else if (o == "gs") category = UsedInGlyphs::ExtGState;
    else if (o == "BDC" || o == "DP") category = UsedInGlyphs::Properties;
    if (category) {
        // The name has to be the last operand: "/P scn" and "1 /Q SCN" both record a pattern,
        // while "/X 1 Do" records nothing. The same goes for BDC with a direct property
        // dictionary.
        if (auto name = last_name(op)) used.sets[*category].emplace(*name);
        return;
    }
    // The size follows the font name, so the name is the operand before the last: for "/F 12 Tf",
    // index 0 of two. With fewer than two operands nothing is recorded.
    if (o == "Tf" && op.operands.size() >= 2)
        if (auto name = op.operands[op.operands.size() - 2].as_name()) used.sets[UsedInGlyphs::Font].emplace(*name);
}

// Removes from `resources` the entries whose names are not in `used` and returns whether it
// changed anything; callers store the dictionary only on true. Keys outside kKeys, and categories
// that are not dictionaries, stay as they are.
bool prune_type3_font_resources(const Document& doc, Dict& resources, const UsedInGlyphs& used) {
    bool changed = false;
    // The index serves both kKeys and used.sets, so the order of kKeys must match the Category
    // values by which record_used fills the sets.
    for (std::size_t i = 0; i < UsedInGlyphs::kKeys.size(); ++i) {
        const char* key = UsedInGlyphs::kKeys[i];
        const Object* value = resources.get(key);
        if (!value) continue;
        auto resolved = doc.resolve(*value);
        const Dict* category = dict_of(resolved.get());
        if (!category) continue;
        const auto unused = [&](const Dict::Entry& entry) {
            return !used.sets[i].contains(std::string(entry.first.view()));
        };
        // A fully used category keeps its value, reference included, and doesn't count as a
        // change.
        if (std::ranges::none_of(*category, unused)) continue;
        // Replaces the category by a direct, smaller dictionary, so one shared by reference keeps
        // its entries for other users. A category left empty loses its key.
        Dict copy = without(*category, unused);
        if (copy.empty())
            resources.remove(key);
        else
            resources.set(key, Object(std::move(copy)));
        changed = true;
    }
    return changed;
}

// Walks the page tree and returns each node with a /Resources entry, together with the pages for
// which it is the nearest such node, the page itself included.
std::vector<Holder> resource_holders(const Document& doc) {
    std::vector<Holder> holders;
    const auto pages_ref = pages_root(doc);
    if (!pages_ref) return holders;
    // Each entry carries the index of the nearest holder above the node. An index stays valid when
    // `holders` grows, which a pointer would not.
    std::vector<std::pair<ObjRef, std::optional<std::size_t>>> stack{{*pages_ref, std::nullopt}};
    std::unordered_set<ObjRef> taken;
    while (!stack.empty()) {
        auto [ref, holder] = stack.back();
        stack.pop_back();
        // A node reached twice, through a loop in /Kids or a repeated entry, counts at its first
        // visit.
        if (taken.contains(ref) || taken.size() >= kMaxTreeNodes) continue;
        taken.insert(ref);
        auto node = doc.get(ref.num, ref.generation);
        const Dict* d = dict_of(node.get());
        if (!d) continue;
        if (d->get("Resources")) {
            holders.push_back(Holder{ref, {}});
            // From here down this node's resources replace the inherited ones, since PDF takes the
            // nearest /Resources whole and does not merge it with those above.
            holder = holders.size() - 1;
        }
        const auto type = d->name("Type");
        // A node without /Type /Pages is still descended into if it has /Kids, unless it calls
        // itself a /Page; then it is a leaf.
        const bool inner = type == "Pages" || (d->get("Kids") && type != "Page");
        if (inner) {
            const Object* kids_value = d->get("Kids");
            if (!kids_value) continue;
            auto kids = doc.resolve(*kids_value);
            const Array* a = kids->as_array();
            if (!a) continue;
            // Pushed in reverse, so the pages come off the stack in document order.
            for (auto it = a->rbegin(); it != a->rend(); ++it)
                if (auto r = it->as_ref()) stack.emplace_back(*r, holder);
        } else if (holder) {
            holders[*holder].pages.push_back(ref);
        }
    }
    return holders;
}

namespace {
// The forms with resources of their own reachable from these resources.
std::expected<std::vector<FormHolder>, CosError> forms_reachable_from(const Document& doc, std::vector<Dict> work);
}  // namespace

std::expected<std::vector<FormHolder>, CosError> reachable_form_holders(const Document& doc,
                                                                        std::span<const Holder> holders) {
    return forms_reachable_from(doc, distinct_holder_resources(doc, holders));
}

namespace {

std::expected<std::vector<FormHolder>, CosError> forms_reachable_from(const Document& doc, std::vector<Dict> work) {
    std::vector<FormHolder> forms;
    std::unordered_set<ObjRef> seen;
    while (!work.empty()) {
        // Moved out before the pop, because the loop below pushes onto the same vector.
        const Dict resources = std::move(work.back());
        work.pop_back();
        for (const auto& [name, value] : res_dict(doc, resources, "XObject")) {
            const auto ref = value.as_ref();
            if (!ref || !seen.insert(*ref).second) continue;
            // Counts distinct XObject references, images included, since the insertion comes
            // before the subtype test.
            if (seen.size() > kMaxFormRefs) return std::unexpected(refusal(kFormResourcesDepth));
            auto held = doc.get(ref->num, ref->generation);
            const Stream* stream = held->as_stream();
            if (!stream || stream->dict.name("Subtype") != "Form") continue;
            auto own = resources_of(doc, *held);
            if (!own) continue;
            // Copied into the result first, then moved to the work list; the other order would
            // store an emptied dictionary.
            forms.push_back(FormHolder{*ref, *own});
            work.push_back(std::move(*own));
        }
    }
    return forms;
}

}  // namespace

// Cleans one font by the glyph names in `shown`. `font` is a copy read earlier, so the updates
// stored under `key` don't change it during the call. The order matters: glyphs go first, then the
// resources that the remaining glyphs don't use, then what the forms still named there don't use.
std::expected<void, RedactError> clean_type3_font(Document& doc, std::span<const Holder> holders,
                                                  std::span<const FormHolder> forms, FontKey key, const Dict& font,
                                                  std::set<std::string> shown, GlyphReads& reads,
                                                  DecodeBudget& allowance) {
    const Object* procs_value = font.get("CharProcs");
    if (!procs_value) return std::unexpected(cos(cleanup_refusal(kMissingCharProcs)));
    auto procs_resolved = doc.resolve(*procs_value);
    const Dict* procs = dict_of(procs_resolved.get());
    if (!procs) return std::unexpected(cos(cleanup_refusal(kCharProcsNotDict)));
    const auto unshown = [&](const Dict::Entry& entry) { return !shown.contains(std::string(entry.first.view())); };
    const bool dropping = std::ranges::any_of(*procs, unshown);
    const Dict kept = dropping ? without(*procs, unshown) : *procs;

    // No glyph remains, or there was none to begin with. The font object stays, without its
    // procedures and resources, and its names are taken out of the holders and forms. No glyph
    // content is read on this path.
    if (kept.empty()) {
        auto stored = doc.update_dict(key.ref(), [](Dict& d) {
            d.remove("CharProcs");
            d.remove("Resources");
        });
        if (!stored) return std::unexpected(cos(stored.error()));
        return unlink_from_holders(doc, holders, forms, key);
    }
    // The font gets a direct /CharProcs, so a dictionary shared with another font keeps its
    // glyphs. When nothing is dropped, the font keeps its reference.
    if (dropping) {
        auto stored = doc.update_dict(key.ref(), [&](Dict& d) { d.set("CharProcs", Object(kept)); });
        if (!stored) return std::unexpected(cos(stored.error()));
    }
    const Object* res_value = font.get("Resources");
    // With no resources to prune, the glyph procedures are not read at all, and a malformed one
    // doesn't cause a refusal.
    if (!res_value) return {};
    auto res_resolved = doc.resolve(*res_value);
    const Dict* res = dict_of(res_resolved.get());
    Dict resources = res ? *res : Dict();

    UsedInGlyphs used;
    // Usage is gathered from the kept glyphs alone, so an image drawn just by a dropped glyph
    // loses its entry.
    for (const auto& [name, value] : kept) {
        auto glyph = glyph_usage(doc, value, reads);
        if (!glyph) return std::unexpected(glyph.error());
        used.merge(*glyph);
    }
    if (prune_type3_font_resources(doc, resources, used)) {
        auto stored = store_font_resources(doc, key, resources);
        if (!stored) return std::unexpected(cos(stored.error()));
    }
    // `resources` is the pruned dictionary by now, so forms it no longer names are not visited.
    return prune_forms_below(doc, resources, allowance);
}

std::expected<void, RedactError> unlink_type3(Document& doc) {
    DecodeBudget allowance{kRunAllowance, dovel_cos::budget::kUnbounded};
    return unlink_type3(doc, allowance);
}

// Runs the whole clean-up: find holders and forms, collect their fonts, learn which glyphs are
// shown, then clean each font. `allowance` is shared by the whole run, so the cost of form
// decoding adds up across fonts.
std::expected<void, RedactError> unlink_type3(Document& doc, DecodeBudget& allowance) {
    const std::vector<Holder> holders = resource_holders(doc);
    if (holders.empty()) return {};
    const std::vector<Dict> holder_resources = distinct_holder_resources(doc, holders);
    auto forms = forms_reachable_from(doc, holder_resources);
    if (!forms) return std::unexpected(cos(forms.error()));

    FontMap fonts;
    for (const Dict& resources : holder_resources)
        if (auto done = collect_type3_fonts(doc, resources, fonts); !done) return std::unexpected(cos(done.error()));
    for (const FormHolder& f : *forms)
        if (auto done = collect_type3_fonts(doc, f.resources, fonts); !done) return std::unexpected(cos(done.error()));
    // Returns before page content is read, so a document without such fonts passes even if its
    // pages can't be decoded.
    if (fonts.empty()) return {};

    ScanState state{doc, {}, {}, {}, &allowance};
    // The tables must be in `state` before the first scan. An encoding that can't be read refuses
    // the run even if no page shows the font.
    for (const auto& [key, font] : fonts) {
        auto table = glyph_table(doc, font);
        if (!table) return std::unexpected(cos(table.error()));
        state.tables.emplace(key, std::move(*table));
    }

    const auto pages = dovel_model::pages(doc);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto& page = pages[i];
        DecodeBudget budget = DecodeBudget::page();
        auto content = page_streams_within(doc, page.dict, i, budget);
        if (!content) return std::unexpected(content.error());
        std::optional<Dict> resources = resources_of(doc, Object(page.dict));
        // A page without resources of its own takes those of the holder that lists it. If there is
        // none, it is scanned with an empty dictionary.
        if (!resources)
            for (const Holder& h : holders)
                if (std::ranges::find(h.pages, page.reference) != h.pages.end()) {
                    resources = owner_resources(doc, h.node);
                    break;
                }
        const Dict page_resources = resources ? *resources : Dict();
        if (auto done = scan_content_stream(state, content->bytes, page.reference, page_resources, std::nullopt, 0);
            !done)
            return std::unexpected(cos(done.error()));
        // Annotation appearances show glyphs too. They are scanned with the page's resources at
        // hand, which an appearance without its own needs to find its fonts.
        for (const Object& annot : annots_of(doc, page.dict))
            for (const ObjRef ap : appearance_streams(doc, annot))
                if (auto done = scan_stream_object(state, page_resources, page.reference, ap, std::nullopt, 0); !done)
                    return std::unexpected(cos(done.error()));
    }
    // Taken after the page loop, so that it holds the streams reached from pages and appearances.
    std::unordered_set<ObjRef> drawn;
    for (const Context& c : state.seen) drawn.insert(c.stream);
    // Forms that no scan reached remain in the document with their text. Their glyphs count as
    // shown; otherwise such a form would lose the procedures it needs.
    for (const FormHolder& f : *forms) {
        if (drawn.contains(f.form)) continue;
        auto held = doc.get(f.form.num, f.form.generation);
        const Stream* stream = held->as_stream();
        if (!stream) continue;
        auto bytes = decode_charged(doc, *stream, allowance, kStreamLimit);
        if (!bytes) return std::unexpected(cos(bytes.error()));
        const std::vector<std::vector<std::uint8_t>> pieces{std::move(*bytes)};
        if (auto done = scan_content_stream(state, pieces, f.form, f.resources, std::nullopt, 0); !done)
            return std::unexpected(cos(done.error()));
    }

    // Cleaning starts once the scans are complete, since a glyph missing from one page may be
    // shown on the next. `reads` is shared, so fonts with common procedures reuse the recorded
    // usage.
    GlyphReads reads;
    for (const auto& [key, font] : fonts) {
        auto it = state.shown.find(key);
        // A font without an entry showed nothing; the empty set makes clean_type3_font drop its
        // glyphs and unlink it.
        std::set<std::string> shown = it == state.shown.end() ? std::set<std::string>{} : it->second;
        if (auto done = clean_type3_font(doc, holders, *forms, key, font, std::move(shown), reads, allowance); !done)
            return done;
    }
    return {};
}

}  // namespace dovel_redact::type3
