/*
 * Turns one edit value into a change to a document: run_edit visits the edit's variant with Arms,
 * whose overloads call the library for that kind and bring its error into an EditError. The
 * EditCtx passed along carries state between edits, such as the identifier counter, the script
 * runner, notes and redaction marks. Batches go through run_batch, which hands runs of like edits
 * to one library routine and sends the rest back to run_edit. check_permission is a separate gate
 * that run_edit does not call, so a caller has to ask it first. An error does not by itself undo
 * steps already taken in the document.
 */
#include "engine/edit/run.h"
#include "engine/copy_image.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <variant>
#include <span>
#include <cmath>

#include "a11y/alt.h"
#include "a11y/artifact.h"
#include "a11y/autotag.h"
#include "a11y/form_tags.h"
#include "a11y/headings.h"
#include "a11y/layout_table.h"
#include "a11y/tags.h"
#include "annot/create.h"
#include "annot/info.h"
#include "annot/links.h"
#include "annot/modify.h"
#include "annot/threed.h"
#include "measure/annotation.h"
#include "measure/viewport.h"
#include "cos/utf8.h"
#include "edit/added/store.h"
#include "edit/apply.h"
#include "edit/convert_colours.h"
#include "edit/flatten.h"
#include "edit/text/editor.h"
#include "edit/text/lines.h"
#include "edit/text/forms.h"
#include "edit/text/rewrite.h"
#include "engine/data_files.h"
#include "engine/edit/page_image.h"
#include "engine/edit/structure_bookmarks.h"
#include "engine/find_replace.h"
#include "engine/ocr/layer.h"
#include "edit/objects/objects.h"
#include "engine/object_clip.h"
#include "engine/pictures.h"
#include "engine/scan_clean.h"
#include "engine/sources.h"
#include "engine/text_style_bookmarks.h"
#include "engine/xfa/runner.h"
#include "engine/xfa_form.h"
#include "xfa/data/import.h"
#include "xfa/data/write.h"
#include "xfa/data/path.h"
#include "xfa/packets.h"
#include "xfa/pdf/strip.h"
#include "xfa/script.h"
#include "optimize/images.h"
#include "cos/image_budget.h"
#include "create/pictures.h"
#include "forms/af/actions.h"
#include "forms/author/edit.h"
#include "forms/author/lifecycle.h"
#include "forms/author/look.h"
#include "forms/calc_order.h"
#include "forms/read/reader.h"
#include "forms/scripts.h"
#include "forms/tab_order.h"
#include "forms/values.h"
#include "organize/attachments.h"
#include "organize/boxes.h"
#include "organize/comments.h"
#include "organize/deletion.h"
#include "organize/import/insert_file.h"
#include "organize/info.h"
#include "organize/labels.h"
#include "organize/outline.h"
#include "redact/sanitize.h"
#include "organize/outline_io.h"
#include "organize/page_order.h"
#include "organize/pages.h"
#include "organize/standard_id.h"
#include "organize/transition.h"
#include "organize/view.h"
#include "model/document_source.h"
#include "platform/progress.h"
#include "platform/random.h"
#include "preflight/convert.h"
#include "xfdf/import.h"
#include "xfdf/xfdf.h"

namespace dovel_engine::edit::run {

namespace {

// The 64-bit golden-ratio increment of the SplitMix64 generator. It is odd, so repeated steps
// modulo 2^64 pass through all 2^64 states before one comes back.
constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;

// Permission bits of the standard security handler.
constexpr std::uint32_t kModify = 0x8;      // bit 4
constexpr std::uint32_t kCopy = 0x10;       // bit 5
constexpr std::uint32_t kAnnotate = 0x20;   // bit 6
constexpr std::uint32_t kFillIn = 0x100;    // bit 9
constexpr std::uint32_t kAssemble = 0x400;  // bit 11
// 0xF3C is bits 3 to 6 (0x3C) together with bits 9 to 12 (0xF00), so it contains the five masks
// above. Bits::has needs the whole mask, so a single missing bit is enough to refuse.
constexpr std::uint32_t kAllUserBits = 0xF3C;

// The SplitMix64 finaliser without its closing xor-shift by 31. meta_identifier takes its second
// word in this unfinished form and folds that shift in itself while cutting the word into fields.
std::uint64_t mix_until_last(std::uint64_t z) {
    z ^= z >> 30;
    z *= 0xBF58476D1CE4E5B9ull;
    z ^= z >> 27;
    z *= 0x94D049BB133111EBull;
    return z;
}

std::uint64_t mix(std::uint64_t z) {
    z = mix_until_last(z);
    return z ^ (z >> 31);
}

}  // namespace

// Builds a version 4 UUID string from two successive SplitMix64 outputs, numbers counter + 1 and
// counter + 2 of the stream that starts at seed. The same seed and counter give the same name
// again, which makes the result repeatable. Unsigned overflow in the products and sums wraps
// modulo 2^64, and the scheme relies on that.
std::string meta_identifier(std::uint64_t seed, std::uint64_t counter) {
    const std::uint64_t x = seed + counter * kGolden;
    const std::uint64_t a = mix(x + kGolden);
    // The missing last shift would alter the low 33 bits alone, because b >> 31 is 33 bits wide.
    // The variant group below comes from bits 48 to 61, so it can be read from b directly, and the
    // shift is applied in the 48-bit last group, where it fits without spilling over.
    const std::uint64_t b = mix_until_last(x + 2 * kGolden);
    // The literal 4 is the UUID version and takes the place of bits 12 to 15 of a, which are
    // dropped. The fourth group keeps 14 random bits and sets the top two to binary 10: a b >> 48
    // of 0xFFFF becomes 0x3FFF | 0x8000 = 0xBFFF, and 0x0000 becomes 0x8000, so the group starts
    // with 8, 9, a or b.
    return fmt::format("{:08x}-{:04x}-4{:03x}-{:04x}-{:012x}", a >> 32, (a & 0xFFFFFFFFull) >> 16,
                       a & 0xFFF, ((b >> 48) & 0x3FFF) | 0x8000,
                       (b & 0xFFFFFFFFFFFFull) ^ (b >> 31));
}

EditCtx::EditCtx() = default;

// Stamps a comment edit with a fresh identifier and the context's date. The counter moves by two
// because each identifier uses up two generator outputs: counter 0 takes outputs 1 and 2, counter
// 2 takes outputs 3 and 4. A step of one would share an output between neighbours. An arm that
// calls this more or fewer times shifts the names given to later edits under the same context.
dovel_annot::types::Meta EditCtx::meta() {
    std::string name = meta_identifier(seed, meta_counter);
    meta_counter += 2;
    return {std::move(name), date};
}

// Fills a block of random bytes for new encryption. A source set in the context takes precedence
// over the platform's secure generator, and a failure of either one comes back as an error, so no
// caller goes on with an unfilled block.
std::expected<protection::Entropy, EditError> EditCtx::entropy() {
    protection::Entropy out{};
    auto filled = random ? random(out) : dovel_platform::secure_random(out);
    if (!filled) {
        return std::unexpected(
            EditError::message(fmt::format("no secure randomness available: {}", filled.error())));
    }
    // The array starts zeroed, so a source that reports success without writing anything is caught
    // here instead of yielding a known value.
    if (std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0; })) {
        return std::unexpected(EditError::message("no secure randomness available"));
    }
    return out;
}

// ---- permission check ----

namespace {

using K = Edit::Kind;

unsigned tag(K k) { return static_cast<unsigned>(k); }

Result refuse(const char* action) { return std::unexpected(EditError::NotPermitted{action}); }

// The handler revision and the permission word read together. has() demands each bit of the mask,
// not just one of them. The right to assemble pages has its own bit from revision 3 on: with the
// word 0x8, revision 2 may rearrange pages and revision 3 may not, since that needs 0x400.
struct Bits {
    std::int64_t revision;
    std::uint32_t word;
    bool has(std::uint32_t mask) const { return (word & mask) == mask; }
    bool assemble() const { return revision <= 2 ? has(kModify) : has(kAssemble); }
};

// These three tests compare numeric values of Edit::Kind, so inserting or reordering enumerators
// moves kinds from one permission group to another without a compile error. Check the ranges
// whenever the enum changes. A kind that falls in none of the groups, and that check_one does not
// name, ends up needing the modify right.
bool page_kind(unsigned t) { return t <= 8 || (t >= 10 && t <= 19) || t == 21; }
bool comment_kind(unsigned t) { return (t >= 22 && t <= 45) || t == 107; }
bool form_kind(unsigned t) {
    return t == 46 || t == 47 || t == 50 || t == 51 || t == 75 || t == 76;
}

// Decides one edit without touching the document. A batch is allowed when each member is, nested
// batches included, and the first refusal found is the one returned; an empty batch passes. The
// tests run from special to general, so the last line serves as the rule for any kind not settled
// before it.
Result check_one(const Edit& edit, const Bits& p) {
    const unsigned t = tag(edit.kind());
    if (const auto* batch = edit.get<Batch>()) {
        for (const Edit& member : batch->edits) {
            if (auto r = check_one(member, p); !r) return r;
        }
        return {};
    }
    if (page_kind(t)) return p.assemble() ? Result{} : refuse("page changes");
    // Bookmark titles made this way are text taken from the pages, so the copy right is needed
    // besides the page right. When both are missing, the refusal names page changes, because that
    // test comes first.
    if (t == tag(K::BookmarksFromTextStyles)) {
        if (!p.assemble()) return refuse("page changes");
        return p.has(kCopy) ? Result{} : refuse("copying text and images");
    }
    if (comment_kind(t)) return p.has(kAnnotate) ? Result{} : refuse("comments");
    if (form_kind(t)) {
        // The comment right alone is enough to fill in a form. The separate fill-in bit counts
        // only from revision 3: a word of 0x100 is refused under revision 2 and accepted under
        // revision 3.
        bool ok = p.has(kAnnotate) || (p.revision >= 3 && p.has(kFillIn));
        return ok ? Result{} : refuse("filling in form fields");
    }
    // Recolouring annotations as well as page content needs two rights, and the refusal names the
    // missing one, with the modify right reported first when neither is there. Without the
    // annotations option the edit drops through to the plain modify test at the end.
    if (const auto* convert = edit.get<ConvertColours>(); convert && convert->annotations) {
        if (p.has(kModify) && p.has(kAnnotate)) return {};
        return refuse(p.has(kModify) ? "comments" : "changes to the document");
    }
    // The converted file can't stay encrypted, so the conversion strips protection from the
    // document. It therefore asks for the full set of user rights, as the two security edits below
    // do.
    if (t == tag(K::ConvertToPdfA)) {
        return p.has(kAllUserBits) ? Result{}
                                   : refuse("removing the encryption, which PDF/A forbids");
    }
    if (t == tag(K::Protect) || t == tag(K::RemoveSecurity)) {
        return p.has(kAllUserBits) ? Result{} : refuse("changing security");
    }
    return p.has(kModify) ? Result{} : refuse("changes to the document");
}

}  // namespace

// The owner may do anything, so no bits are looked at. For others the cast keeps the low 32 bits
// of the stored value, which preserves the pattern of a negative number: -4 becomes 0xFFFFFFFC,
// with the modify, copy and comment bits all set.
Result check_permission(const Edit& edit, const dovel_crypt::Permissions& permissions) {
    if (permissions.owner) return {};
    return check_one(edit, Bits{permissions.revision, static_cast<std::uint32_t>(permissions.bits)});
}

// ---- small steps ----

bool has_pdf_header(std::span<const std::uint8_t> bytes) {
    static constexpr std::string_view kHeader = "%PDF-";
    // The header has to lie wholly inside the first kHeaderWindow bytes: the loop stops at i + 5
    // <= n, so one that straddles the edge is not found. Input shorter than the five header bytes
    // can't contain it.
    const std::size_t n = std::min(bytes.size(), kHeaderWindow);
    if (n < kHeader.size()) return false;
    for (std::size_t i = 0; i + kHeader.size() <= n; ++i) {
        if (std::equal(kHeader.begin(), kHeader.end(), bytes.begin() + i)) return true;
    }
    return false;
}

namespace {

using dovel_cos::utf8::lossy;

// The last normal component of a '/'-separated path: "." components and
// trailing separators are skipped; none for a root, an empty path or "..".
std::optional<std::string_view> file_name(std::string_view path) {
    // Each pass strips trailing slashes and looks at the last component, going round again after a
    // "." one. For "scans/./" the path shrinks to "scans/.", then to "scans/", then to "scans",
    // which is returned. A path of just "." becomes empty and ends the loop with no name. The
    // result is a view into the caller's text.
    while (!path.empty()) {
        while (!path.empty() && path.back() == '/') path.remove_suffix(1);
        if (path.empty()) return std::nullopt;
        auto slash = path.rfind('/');
        std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (last == ".") {
            path.remove_suffix(last.size());
            continue;
        }
        if (last == "..") return std::nullopt;
        return last;
    }
    return std::nullopt;
}

}  // namespace

// Gives a file's name without folders or its last extension: "a/report.v2.pdf" becomes
// "report.v2". A dot in first position is part of the name, so "a/.pdf" stays ".pdf". When the
// path has no usable last component, the whole path is used instead.
std::string source_name(std::string_view path) {
    auto name = file_name(path);
    if (!name) return lossy(path);
    std::string_view stem = *name;
    auto dot = stem.rfind('.');
    if (dot != std::string_view::npos && dot != 0) stem = stem.substr(0, dot);
    return lossy(stem);
}

// Finds the key whose mapped field name matches, trying keys in sorted order, so the smallest key
// wins when several map to the same field. The map is taken by value because the search drains it:
// extracting a node is what allows its key, otherwise const, to be moved out. Without a match the
// name itself is returned.
std::string image_field_som(std::map<std::string, std::string> by_som, std::string_view name) {
    while (!by_som.empty()) {
        auto entry = by_som.extract(by_som.begin());
        if (entry.mapped() == name) return std::move(entry.key());
    }
    return std::string(name);
}

// A picture stamp's line trimmed of white space, at most 200 characters.
static std::string picture_stamp_label(std::string_view line) {
    constexpr std::size_t kMaxLabelChars = 200;
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!line.empty() && space(line.front())) line.remove_prefix(1);
    while (!line.empty() && space(line.back())) line.remove_suffix(1);
    // Counts UTF-8 characters, not bytes: each step takes one byte and then all continuation bytes
    // (10xxxxxx) after it, so the cut can't fall inside a character. An "é" is the two bytes C3 A9
    // and counts once, so 200 of them keep all 400 bytes.
    std::size_t chars = 0, end = 0;
    while (end < line.size() && chars < kMaxLabelChars) {
        ++end;
        while (end < line.size() && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) ++end;
        ++chars;
    }
    return std::string(line.substr(0, end));
}

// Makes the runner read the form again the next time it needs it. Call this after changing fields
// by a route that bypasses the runner, or its scripts would work from cached calculations and
// field values of the earlier form. Without a runner there is nothing to drop.
void invalidate_form_script_snapshot(EditCtx& ctx) {
    if (!ctx.script_runner) return;
    ctx.script_runner->invalidate_calculations();
    ctx.script_runner->invalidate_field_snapshots();
}

// Picks the context's runner, or falls back on the caller's own script-less object. In the second
// case the result refers to none, which holds a pointer to the context's failure list, so both
// have to outlive the use of the reference. The arms declare none as a local right before the
// library call for this reason.
dovel_forms::scripting::Scripts& scripts_of(EditCtx& ctx, dovel_forms::scripting::NoScripts& none) {
    if (ctx.script_runner) return *ctx.script_runner;
    // Without scripts a calculated value can still be refused by its
    // field's range: the edit says so.
    none.refusals = &ctx.script_failures;
    return none;
}

// ---- batches ----

namespace {

// The document facts and scripts a fresh runner would read from the
// working copy; the rest of the runner (its output, budget, stop reason,
// session and the carried flag) stays.
void refresh_runner_facts(js::JsRunner& runner, const Document& doc) {
    // The file name and the highlight flag are state of the runner and not of the document, so
    // they are handed back in when info is replaced as a whole. Both caches are dropped last,
    // since they were computed from the facts being replaced.
    const bool highlight = runner.info.runtime_highlight;
    runner.info = js::document_facts(doc, runner.info.file_name, highlight);
    runner.document_scripts = js::runner_document_scripts(doc);
    runner.invalidate_calculations();
    runner.invalidate_field_snapshots();
}

bool sets_values(const ApplyScriptChanges& e) {
    return std::any_of(e.changes.begin(), e.changes.end(),
                       [](const auto& c) { return c.values.has_value(); });
}

// One reset flag per edit: a reset directly followed (past further resets)
// by script changes that set values.
std::vector<std::uint8_t> reset_flags(const std::vector<Edit>& edits) {
    // For the edits reset, reset, script changes with values, reset, the flags come out as 1, 1,
    // 0, 0: the first two resets lead up to the value changes, and nothing follows the last one.
    std::vector<std::uint8_t> flags(edits.size(), 0);
    bool next_sets_values = false;  // the next edit that is not a reset
    // Walking from the back lets one boolean carry what follows each reset. The test i-- > 0
    // compares before it decrements, so the unsigned index runs from size - 1 down to 0 and an
    // empty list never enters the loop.
    for (std::size_t i = edits.size(); i-- > 0;) {
        const Edit& e = edits[i];
        if (e.kind() == K::ResetFields) {
            flags[i] = next_sets_values ? 1 : 0;
            continue;
        }
        const auto* changes = e.get<ApplyScriptChanges>();
        next_sets_values = changes && sets_values(*changes);
    }
    return flags;
}

}  // namespace

// The value a fill stores: in a form whose XFA this program laid out, a
// typed date takes its field's stored date form.
dovel_forms::FieldValue fill_value(const Document& doc, const EditCtx& ctx, const FillField& fill) {
    // The value is stored as given when the document has no XFA, when its XFA was laid out by
    // something else, or when no date form comes back for this field.
    if (auto shape = dovel_xfa::pdf::strip::xfa_shape(doc); shape && shape->laid_out)
        if (auto dated = xfa::typed_date(doc, ctx.xfa_template.get(), fill.name, fill.value)) return *dated;
    return fill.value;
}

// Applies edits in order and stops at the first error, leaving the earlier ones in the document,
// so undoing them is up to the caller. An empty list succeeds. Runs of fills are grouped, and so
// are runs of property changes and field additions when there is no script runner; the rest go one
// at a time through run_edit. If the runner reports that it was stopped, the remaining edits are
// skipped and the batch still counts as a success.
Result run_batch(Document& doc, const std::vector<Edit>& edits, EditCtx& ctx) {
    if (edits.empty()) return {};
    // This scan comes before the first change, so a batch holding such an event is refused with
    // the document untouched. It looks at direct members; the members of a nested batch are
    // scanned when that batch starts to run.
    for (const Edit& e : edits) {
        if (e.kind() == K::RunXfaEvent) {
            return std::unexpected(
                EditError::message("a form script event can't be part of a batch of edits"));
        }
    }
    const auto flags = reset_flags(edits);
    for (std::size_t i = 0; i < edits.size(); ++i) {
        const Edit& e = edits[i];
        // A run of fills writes through one reading of the form and one
        // recalculation, through the script runner when there is one.
        if (e.get<FillField>()) {
            // The pairs keep the order of the edits, so a later fill of the same field comes after
            // an earlier one. Each value is converted before any is written, which means
            // fill_value sees the form as it was before the run.
            std::vector<std::pair<std::string, dovel_forms::FieldValue>> pairs;
            for (; i < edits.size() && edits[i].get<FillField>(); ++i) {
                const auto* fill = edits[i].get<FillField>();
                pairs.emplace_back(fill->name, fill_value(doc, ctx, *fill));
            }
            // The inner loop stops one past the run, and the outer loop will add one again. With
            // fills at 0 and 1 and another edit at 2, i is 2 here, goes back to 1, and the outer
            // step brings it to 2. Without this the edit after each run would be skipped. The two
            // grouped runs below do the same.
            --i;
            dovel_forms::scripting::NoScripts none;
            auto r = dovel_forms::values::set_values_in_order(doc, pairs, scripts_of(ctx, none));
            if (!r) return std::unexpected(EditError(std::move(r.error())));
            // A stopped runner ends the whole batch, not just this run. Since it returns success,
            // a caller that needs to know whether all edits ran has to ask the runner.
            if (ctx.script_runner && ctx.script_runner->stopped()) return {};
            continue;
        }
        // A run of property changes goes through one reading of the form.
        if (e.get<SetFieldProperties>() && !ctx.script_runner) {
            // Property changes are grouped only without a runner. With one they take the
            // single-edit route below, where the runner's facts are refreshed after each edit.
            std::vector<dovel_forms::author::edit::PropsRequest> requests;
            static const dovel_forms::author::FieldProps kNoProps;
            for (; i < edits.size() && edits[i].get<SetFieldProperties>(); ++i) {
                const auto* change = edits[i].get<SetFieldProperties>();
                requests.push_back({change->name, change->widget, change->props ? change->props.get() : &kNoProps});
            }
            --i;
            auto r = dovel_forms::author::edit::set_props_in_order(doc, requests);
            if (!r) return std::unexpected(EditError(std::move(r.error())));
            invalidate_form_script_snapshot(ctx);
            continue;
        }
        // A run of field additions reads the form once, keeping the names
        // of its fields in step with each field added.
        if (e.get<AddField>() && !ctx.script_runner) {
            // The run object carries the known field names from one addition to the next, so it
            // has to live across the whole inner loop. A failure partway leaves the fields added
            // before it in the document.
            dovel_forms::author::lifecycle::AddRun run;
            for (; i < edits.size() && edits[i].get<AddField>(); ++i) {
                const auto* add = edits[i].get<AddField>();
                auto r = run.add(doc, add->page, add->rect, add->field, add->name);
                if (!r) return std::unexpected(EditError(std::move(r.error())));
                invalidate_form_script_snapshot(ctx);
            }
            --i;
            continue;
        }
        // The flag travels to the ResetFields arm through the shared context. Saving and restoring
        // it keeps a nested batch from overwriting the value its outer batch relies on, and the
        // restore comes before the error check so that a failed edit doesn't leave the flag
        // behind.
        const std::uint8_t before = ctx.batch_reset;
        ctx.batch_reset = flags[i];
        auto r = run_edit(doc, e, ctx);
        ctx.batch_reset = before;
        if (!r) return r;
        if (ctx.script_runner) {
            if (ctx.script_runner->stopped()) return {};
            const K k = e.kind();
            // The first three kinds write values through the runner themselves, and a nested batch
            // has already refreshed it after its own members. Any other kind may have changed
            // scripts, fields or document facts that the runner holds copies of, so they are read
            // again before the next edit.
            if (k != K::FillField && k != K::ResetFields && k != K::ApplyScriptChanges &&
                k != K::Batch) {
                refresh_runner_facts(*ctx.script_runner, doc);
            }
        }
    }
    return {};
}

// ---- the arms ----

namespace {

using text_style_bookmarks::same_style;

// The text with each run of white space as one space, none at either end.
std::string collapsed_spaces(std::string_view text) {
    // A gap is only remembered when white space is met and is written just before the next other
    // character. Trailing white space is therefore never written, and leading white space is
    // dropped because out is still empty: "  a \n b " becomes "a b".
    std::string out;
    bool gap = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            gap = !out.empty();
            continue;
        }
        if (gap) out += ' ';
        gap = false;
        out += c;
    }
    return out;
}

// Requires at least one level and no two with the same style, since text in a shared style would
// fit two levels at once. Each pair is compared once and the first clash is reported, counting
// from one: indexes 0 and 2 are named as levels 1 and 3.
Result text_styles_checked(const BookmarksFromTextStyles& e) {
    if (e.levels.empty()) {
        return std::unexpected(
            EditError::message("choose a text style for at least one bookmark level"));
    }
    for (std::size_t i = 0; i < e.levels.size(); ++i) {
        for (std::size_t j = i + 1; j < e.levels.size(); ++j) {
            if (same_style(e.levels[i], e.levels[j])) {
                return std::unexpected(EditError::message(fmt::format(
                    "bookmark levels {} and {} have the same text style: choose a different one "
                    "for each level",
                    i + 1, j + 1)));
            }
        }
    }
    return {};
}

// An operation's result as the edit's: its error (an organise or a bookmark
// error) carried unchanged, its value dropped.
template <class T, class E>
Result carried(std::expected<T, E> r) {
    // The error is moved into an EditError, so a library error type can be used here only if
    // EditError can be constructed from it. Dropping the value on success suits operations whose
    // return, such as an index, means nothing to the caller of the edit.
    if (!r) return std::unexpected(EditError(std::move(r.error())));
    return {};
}

namespace outline = dovel_organize::outline;

// The visitor behind run_edit, with an overload for each kind of edit. std::visit must be callable
// for every alternative of the variant, so a new kind needs an overload here. The methods are
// const because that covers just the two references; the document and context they refer to are
// changed freely. An object of this type must not outlive the call it was made for.
struct Arms {
    Document& doc;
    EditCtx& ctx;

    // ---- page organisation ----
    Result operator()(const RotatePages& e) const {
        return carried(dovel_organize::rotate_pages(doc, e.pages, e.degrees));
    }
    Result operator()(const DeletePages& e) const {
        return carried(dovel_organize::delete_pages(doc, e.pages));
    }
    Result operator()(const MovePages& e) const {
        return carried(dovel_organize::move_pages(doc, e.pages, e.target));
    }
    Result operator()(const ReversePages& e) const {
        return carried(dovel_organize::reverse_pages(doc, e.pages));
    }
    Result operator()(const InsertBlankPage& e) const {
        return carried(dovel_organize::insert_blank_page(doc, e.position, e.width, e.height));
    }
    Result operator()(const ReplacePages& e) const {
        auto source = sources::open_source_into(e.source.name, e.source.bytes, doc);
        if (!source) return std::unexpected(source.error());
        return carried(dovel_organize::replace_pages(doc, e.pages, *source, e.source_pages));
    }

    Result operator()(const InsertPagesFromFile& e) const {
        // A password given with the request opens the source; without one
        // it may still open under the settings the document shares with it.
        auto source = e.password ? sources::open_source_with(e.source.name, e.source.bytes, e.password)
                                 : sources::open_source_into(e.source.name, e.source.bytes, doc);
        if (!source) return std::unexpected(source.error());
        std::vector<std::uint64_t> pages;
        // An absent list stands for the whole file, while a list that is present but empty is
        // passed on as it is. For a source of three pages the generated list is 0, 1, 2, because
        // page indexes count from zero.
        if (e.source_pages) {
            pages = *e.source_pages;
        } else {
            auto count = dovel_organize::page_count(*source);
            if (!count) return std::unexpected(EditError(count.error()));
            pages.resize(*count);
            for (std::uint64_t i = 0; i < *count; ++i) pages[i] = i;
        }
        auto inserted = dovel_organize::import::insert_file_pages(
            doc, *source, source_name(e.source.name), pages, e.position, e.keep_field_names);
        if (!inserted) return std::unexpected(EditError(inserted.error()));
        // Fields whose names clashed may have come in under other names, and the context hands
        // those renames to the caller. The imported fields are also new to the script runner, so
        // its snapshots are dropped.
        ctx.field_renames = std::move(inserted->renames);
        invalidate_form_script_snapshot(ctx);
        return {};
    }

    // Another PDF's comments onto the matching pages.
    Result comments_from(const Document& source) const {
        auto imported = dovel_organize::comments::import_comments(doc, source);
        if (!imported) return std::unexpected(EditError(imported.error()));
        // An import that matched nothing would otherwise look like a success that changed nothing,
        // so it is turned into an error the user can see.
        if (*imported == 0) {
            return std::unexpected(EditError(dovel_xfdf::DataError(dovel_xfdf::DataError::NoMatch{})));
        }
        return {};
    }

    // The form's data root element, when the context knows the template.
    std::optional<std::string_view> data_root() const {
        // The returned view points into the template held by the context, so it is valid only as
        // long as that template is. A missing template and a root without a name both give no
        // value.
        if (!ctx.xfa_template || !ctx.xfa_template->root.common.name) return std::nullopt;
        return std::string_view(*ctx.xfa_template->root.common.name);
    }

    // Replaces the form's data and then lets the rest of the document catch up. The follow-up step
    // comes last because it has to see the imported data. Import warnings don't fail the edit;
    // they are moved into the context's notes beside the node count.
    Result xfa_data(std::string_view text) const {
        auto imported = dovel_xfa::data::import::import_data(doc, text, data_root(), std::nullopt);
        if (!imported) return std::unexpected(EditError::write_failed(imported.error().message()));
        for (auto& w : imported->warnings) ctx.xfa_notes.push_back(std::move(w));
        ctx.notes.push_back(fmt::format("Imported XFA data: {} node(s)", imported->count));
        xfa_form::xfa_after_data_change(doc, ctx, true);
        return {};
    }

    // A PDF's comments, or a data file (FDF, XFDF, XML form data, CSV or
    // tab-delimited text) imported on a copy that replaces the working copy
    // only when the import matched something.
    Result operator()(const ImportData& e) const {
        static const std::vector<std::uint8_t> kNone;
        // A file without bytes is treated as an empty one. The empty buffer is static because the
        // reference and the span made from it below are used for the rest of the function.
        const auto& bytes = e.file.bytes ? *e.file.bytes : kNone;
        auto begins = [&](std::string_view prefix) {
            return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
        };
        // The file's kind is settled by its leading bytes, not its name. A PDF header at the very
        // start means that comments are wanted, and this branch returns either way, so the data
        // formats below are not tried for such a file.
        if (begins("%PDF-")) {
            auto source = sources::comment_source(e.file.bytes);
            if (!source) return std::unexpected(source.error().for_source(e.file.name));
            return comments_from(*source);
        }
        // True here means a header further in than the first byte, as the case at the start has
        // returned already. The file then gets a second chance as a PDF at the end, so a failure
        // to decode it as text in between is not yet final.
        const bool pdf_inside = has_pdf_header(bytes);
        // XFA form data replaces the datasets of an XFA form.
        if (auto packets = dovel_xfa::packets::read_packets(doc); packets && *packets) {
            auto decoded = xfa_form::decode_data_file(bytes);
            if (!decoded && !pdf_inside) return std::unexpected(EditError::message(decoded.error()));
            const auto* text = decoded ? std::get_if<std::string>(&*decoded) : nullptr;
            // XFA data goes to the XFA import; anything else offered to an XFA form, such as a
            // comments file, continues to the ordinary import below.
            if (text && xfa_form::is_xfa_data_file(*text)) return xfa_data(*text);
        }
        std::optional<std::string> converted;
        // FDF is passed on as raw bytes, and other input is turned into text first. If that fails
        // for a file with a PDF header inside, converted stays empty and the raw bytes are used.
        if (!begins("%FDF")) {
            auto text = data_files::data_file_text(bytes);
            if (!text && !pdf_inside) return std::unexpected(EditError::message(text.error()));
            if (text) converted = std::move(*text);
        }
        // The span owns nothing: it points into either the file's bytes or the converted text, so
        // converted is declared out here to stay alive through the import.
        std::span<const std::uint8_t> data(bytes);
        if (converted) data = {reinterpret_cast<const std::uint8_t*>(converted->data()), converted->size()};
        Document work = doc;
        auto report = dovel_xfdf::import(work, data);
        if (report) {
            data_files::note_skipped(work, report->without_appearance);
            ctx.values_not_set.insert(ctx.values_not_set.end(), report->not_set.begin(), report->not_set.end());
            doc = std::move(work);
            return {};
        }
        if (pdf_inside) {
            // A PDF with bytes before its header: its comments, unless it
            // can't be read at all, which leaves the data import's answer.
            auto source = sources::comment_source(e.file.bytes);
            if (source) return comments_from(*source);
            // A Message problem falls through to the data import's error below. The other kinds
            // describe the PDF itself, so they are reported under the file's name.
            if (!std::holds_alternative<error::SourceProblem::Message>(source.error().variant())) {
                return std::unexpected(source.error().for_source(e.file.name));
            }
        }
        return std::unexpected(EditError(std::move(report.error())));
    }

    // Comments copied as XFDF text onto one page, under names made from a
    // fresh identifier so that nothing is replaced and pasting twice gives
    // two sets.
    Result operator()(const PasteComments& e) const {
        const std::string stem = ctx.meta().name;
        auto report = dovel_xfdf::xfdf::import_comments(doc, e.xfdf, e.page, stem, e.offset);
        if (!report) return std::unexpected(EditError(std::move(report.error())));
        if (report->comments == 0) return std::unexpected(EditError::message("the clipboard holds no comments"));
        data_files::note_skipped(doc, report->without_appearance);
        return {};
    }

    // The marks about to be applied are noted with their pages' references
    // for the session's proof; a refusal leaves the document as it was.
    Result operator()(const ApplyRedactions& e) const {
        const auto pages = dovel_model::pages(doc);
        std::optional<std::span<const std::size_t>> selection;
        if (e.pages) selection = std::span<const std::size_t>(*e.pages);
        // The marks are collected before apply runs, while they are still in the document. No page
        // list means all pages, and a mark whose page index is beyond the page list is passed
        // over.
        for (auto& mark : dovel_redact::marks(doc)) {
            if (mark.page >= pages.size()) continue;
            if (e.pages && std::find(e.pages->begin(), e.pages->end(), mark.page) == e.pages->end()) continue;
            // Each mark is kept with the reference of its page object instead of the index,
            // because an index changes when a later edit in the batch moves or deletes pages.
            // std::move is only a cast here, so mark.page can still be read in the same call.
            ctx.redaction_marks.emplace_back(pages[mark.page].reference, std::move(mark));
        }
        auto applied = dovel_redact::apply(doc, selection);
        if (!applied) return std::unexpected(EditError(std::move(applied.error())));
        ctx.redaction_overlays.insert(ctx.redaction_overlays.end(), applied->created.begin(), applied->created.end());
        const auto& left = applied->leftovers;
        // When one context sees several redactions, the marks and overlays above pile up, while
        // these counts, the flags and the stored result are those of the latest one.
        ctx.redacted_counts = {left.bookmark_titles, left.attachments, left.comments, left.metadata_streams,
                               left.private_data,    left.scripts,     left.fields,   left.destinations};
        ctx.redacted_unsearched = left.unsearchable ? 1 : 0;
        ctx.xmp_flags = {static_cast<std::uint8_t>(applied->pdfa), static_cast<std::uint8_t>(applied->pdfua)};
        // This has to be the last step, since left refers into applied and the values above are
        // read from it too.
        ctx.redaction_applied = std::move(*applied);
        return {};
    }

    // Both run on the dispatcher's copy: a refusal leaves the document as
    // it was.
    Result operator()(const RemoveHidden& e) const {
        dovel_redact::sanitize::InvisibleWords words;
        auto removed = dovel_redact::sanitize::remove_hidden(doc, e.kinds, &words);
        if (!removed) return std::unexpected(EditError(std::move(removed.error())));
        keep_invisible_words(words);
        return {};
    }

    Result operator()(const Sanitize&) const {
        dovel_redact::sanitize::InvisibleWords words;
        auto removed = dovel_redact::sanitize::sanitize(doc, &words);
        if (!removed) return std::unexpected(EditError(std::move(removed.error())));
        keep_invisible_words(words);
        return {};
    }

    // Replaces what an earlier edit left here, so the context shows the words of the latest
    // removal. Pages are stored counting from one: an entry for index 0 is kept as page 1.
    void keep_invisible_words(const dovel_redact::sanitize::InvisibleWords& words) const {
        ctx.invisible_words.clear();
        for (const auto& [page, count] : words.pages) ctx.invisible_words.push_back({page + 1, count});
    }

    Result operator()(const ClearRedactionMarks& e) const {
        std::optional<std::span<const std::size_t>> selection;
        if (e.pages) selection = std::span<const std::size_t>(*e.pages);
        auto cleared = dovel_redact::clear_marks(doc, selection);
        if (!cleared) return std::unexpected(EditError(std::move(cleared.error())));
        return {};
    }

    Result operator()(const DuplicatePages& e) const {
        // The list is filled by ApplyRedactions under the same context, so this fires when a
        // redaction ran earlier in the batch. The proof looks marks up by page reference, and a
        // copied page has a reference of its own that no mark names.
        if (!ctx.redaction_marks.empty()) {
            return std::unexpected(EditError::message(
                "a batch that applies redactions can't also copy pages: the copies can't be "
                "checked against the marks; the document was not changed"));
        }
        auto copied = dovel_organize::duplicate_pages(doc, e.pages, e.position);
        if (!copied) return std::unexpected(EditError(std::move(copied.error())));
        ctx.signatures_left_off = std::move(*copied);
        return {};
    }

    Result operator()(const SetInfo& e) const {
        return carried(dovel_organize::set_info(doc, e.key, e.value));
    }

    Result operator()(const AddBookmark& e) const {
        return carried(
            outline::add_bookmark_at(doc, e.parent, e.position, e.title, e.page, e.left, e.top));
    }

    Result operator()(const RenameBookmark& e) const {
        return carried(outline::rename_bookmark(doc, e.path, e.title));
    }

    Result operator()(const DeleteBookmark& e) const {
        return carried(outline::delete_bookmark(doc, e.path));
    }

    Result operator()(const MoveBookmark& e) const {
        return carried(outline::move_bookmark(doc, e.path, e.new_parent, e.position));
    }

    Result operator()(const SetBookmarkDestination& e) const {
        return carried(outline::set_bookmark_page(doc, e.path, e.page));
    }

    Result operator()(const SetBookmarkColour& e) const {
        return carried(outline::set_bookmark_color(doc, e.path, e.colour));
    }

    Result operator()(const SetBookmarkStyle& e) const {
        return carried(outline::set_bookmark_style(doc, e.path, e.bold, e.italic));
    }

    Result operator()(const ImportBookmarks& e) const {
        return carried(dovel_organize::outline_io::import_outline(doc, e.parent, e.position,
                                                                  e.nodes, e.replace));
    }

    Result operator()(const NumberPages& e) const {
        return carried(
            dovel_organize::labels::number_pages(doc, e.from, e.to, e.style, e.prefix, e.first));
    }

    Result operator()(const ConvertToPdfA& e) const {
        // A level number that isn't recognised falls back to A2b instead of being refused.
        const dovel_preflight::Level level =
            dovel_preflight::Level::from_number(e.level).value_or(dovel_preflight::Level::A2b);
        auto r = dovel_preflight::convert(doc, level);
        // A cancelled conversion also comes back as a failure, so the cancel flag is asked first
        // to give the fixed cancelled message in place of the converter's own. The flag is looked
        // at only on failure: a conversion that finished before the cancel took hold is kept.
        if (!r && dovel_platform::progress::cancelled())
            return std::unexpected(EditError::message(std::string(dovel_platform::progress::kCancelled)));
        if (!r) return std::unexpected(EditError::message(r.error().message()));
        ctx.conversion_changes = std::move(r->changes);
        return {};
    }
    Result operator()(const RemoveStandardId& e) const {
        return carried(dovel_organize::remove_standard_id(doc, e.pdfx));
    }

    Result operator()(const BookmarksFromTextStyles& e) const {
        if (auto r = text_styles_checked(e); !r) return r;
        auto entries = text_style_bookmarks::headings(doc, e.levels);
        if (entries.empty())
            return std::unexpected(EditError::message("no text is set in the chosen styles"));
        return carried(dovel_organize::outline::add_bookmark_tree(doc, "Untitled", entries));
    }

    Result operator()(const BookmarksFromStructure&) const {
        auto entries = structure_bookmarks::entries(dovel_a11y::headings::headings(doc));
        return carried(dovel_organize::outline::add_bookmark_tree(doc, "Untitled", entries));
    }

    Result operator()(const RunXfaEvent& e) const {
        if (!ctx.xfa_template) {
            return std::unexpected(
                EditError::message("this is not a laid-out XFA form, or JavaScript is off"));
        }
        // The run gets its own context, seeded from the edit's: the session so that script state
        // carries over from earlier events, whether scripts are already off, and the highlight
        // setting. Focus changes take a separate entry point that returns its changes, while other
        // events fill them in through the pointer; both ways end with changes and ran set.
        xfa::RunContext run;
        run.session = ctx.xfa_state.session;
        run.time_scale = ctx.script_time_scale;
        run.stopped = ctx.scripts_off;
        run.highlight = ctx.xfa_carried ? 1 : 0;
        xfa::Changes changes;
        std::expected<void, std::string> ran;
        if (e.event == "enter" || e.event == "exit") {
            auto focus = xfa::on_focus(doc, ctx.xfa_template, e.node, e.event, run);
            if (focus) {
                changes = *focus;
            } else {
                ran = std::unexpected(std::move(focus.error()));
            }
        } else {
            ran = xfa::on_event(doc, ctx.xfa_template, e.node, e.event, run, &changes);
        }
        // All of this is copied back before the error check further down, because a failed run can
        // still have printed output, raised warnings, moved the session on or stopped the scripts.
        // Returning early would lose it. The run counter therefore counts failed runs as well.
        ctx.script_output.append(std::move(run.output));
        for (auto& warning : run.script_failures)
            js::add_once(ctx.script_failures, std::move(warning));
        ctx.xfa_state.session = run.session;
        ctx.xfa_state.runs += 1;
        ctx.xfa_state.changes += changes.values + changes.rows + changes.objects;
        ctx.xfa_carried = run.highlight != 0;
        if (ctx.script_runner) ctx.script_runner->info.runtime_highlight = ctx.xfa_carried;
        // This is only ever switched on here: once a run has been stopped, later events under the
        // same context start out stopped too.
        if (run.stopped) ctx.scripts_off = true;
        if (!ran) return std::unexpected(EditError::message(std::move(ran.error())));
        ctx.xfa_changed = ctx.xfa_changed || changes.any();
        // A run that changed nothing leaves the document as it was.
        if (!changes.any()) ctx.script_only = true;
        return {};
    }

    // ---- page boxes, transitions, opening view, attachments ----

    static Result organized(std::expected<void, dovel_organize::OrganizeError> r) {
        if (!r) return std::unexpected(EditError(r.error()));
        return {};
    }

    Result operator()(const SetPageBoxes& e) const {
        return organized(dovel_organize::boxes::set_page_box(doc, e.pages, e.box, e.change));
    }

    Result operator()(const SetTransitions& e) const {
        return organized(dovel_organize::transition::set_transition(doc, e.pages, e.transition));
    }

    Result operator()(const SetInitialView& e) const {
        return organized(dovel_organize::view::set_initial_view(doc, e.view));
    }

    Result operator()(const AddAttachment& e) const {
        static const std::vector<std::uint8_t> kNone;
        const auto& contents = e.contents ? *e.contents : kNone;
        auto r = dovel_organize::attachments::add_attachment(doc, e.name, contents, e.description,
                                                             e.mime, ctx.date);
        if (!r) return std::unexpected(EditError(r.error()));
        return {};
    }

    Result operator()(const DeleteAttachment& e) const {
        return organized(dovel_organize::attachments::delete_attachment(doc, e.name));
    }

    Result operator()(const SetAttachmentDescription& e) const {
        return organized(
            dovel_organize::attachments::set_attachment_description(doc, e.name, e.description));
    }

    Result operator()(const Protect& e) const {
        // The random bytes are drawn by callback while the new encryption is being built, so a
        // failing source comes back as this call's error. The document receives the encryption
        // only once it is complete, and a failure leaves its present protection in place.
        auto encryption = protection::new_encryption(e.settings, [this] { return ctx.entropy(); });
        if (!encryption) return std::unexpected(encryption.error());
        doc.set_encryption(*encryption);
        return {};
    }

    Result operator()(const RemoveSecurity&) const {
        if (!doc.security) return std::unexpected(EditError::invalid("the document isn't protected"));
        doc.remove_encryption();
        return {};
    }

    // ---- links ----

    Result operator()(const AddLink& e) const {
        return carried(dovel_annot::links::add(doc, e.page, e.rect, e.action, e.style));
    }

    Result operator()(const SetLink& e) const {
        return carried(dovel_annot::links::set(doc, e.link.page, e.link.index, e.rect, e.action, e.style));
    }

    Result operator()(const DeleteLink& e) const {
        return carried(dovel_annot::links::delete_(doc, e.link.page, e.link.index));
    }

    Result operator()(const RemoveAllLinks& e) const {
        auto removed = dovel_annot::links::remove_all(doc, e.pages);
        if (!removed) return std::unexpected(EditError(removed.error()));
        // Having nothing to do is an error and not a silent success, so the user learns that the
        // document is unchanged. Added web links, hairlines, colour conversion and mark removal
        // below follow the same rule.
        if (*removed == 0) return std::unexpected(EditError::invalid("there are no links to remove"));
        return {};
    }

    Result operator()(const AddLinks& e) const {
        auto made = dovel_annot::links::add_many(doc, e.links, e.style);
        if (!made) return std::unexpected(EditError(made.error()));
        if (*made == 0) return std::unexpected(EditError::invalid("no web addresses were found"));
        return {};
    }

    // ---- measurements ----

    Result operator()(const AddMeasurement& e) const {
        return carried(dovel_measure::add(doc, e.measurement, ctx.meta()));
    }
    Result operator()(const SetMeasurementScale& e) const {
        return carried(dovel_measure::set_scale(doc, e.page, e.viewport, e.name, e.scale));
    }

    // ---- comments ----

    Result operator()(const AddAnnotation& e) const {
        return carried(dovel_annot::create::add_annotation(doc, e.annotation, ctx.meta()));
    }

    Result operator()(const AddPictureStamp& e) const {
        auto picture = pictures::mark_source(doc, e.picture);
        if (!picture) return std::unexpected(picture.error());
        std::optional<std::string> label;
        // A line that is blank after trimming counts as no line at all, so the stamp is sized and
        // drawn without an empty label.
        if (e.line) {
            std::string trimmed = picture_stamp_label(*e.line);
            if (!trimmed.empty()) label = std::move(trimmed);
        }
        // Sizes below one unit are raised to one, so a picture that reports no width or height
        // doesn't lead to a stamp worked out from zero.
        auto size = dovel_annot::create::custom_stamp_size(std::max(picture->size[0], 1.0),
                                                           std::max(picture->size[1], 1.0), label);
        auto rotation = dovel_organize::page_rotation(doc, e.page);
        if (!rotation) return std::unexpected(EditError(rotation.error()));
        // On a page shown turned by a quarter, width and height trade places between the page's
        // own space and what the reader sees. A stamp of 100 by 50 gets a box of 50 by 100 there,
        // and the orientation step at the end turns the picture to match.
        if (*rotation == 90 || *rotation == 270) std::swap(size[0], size[1]);
        Rect box;
        // A box whose corners coincide is a plain point, and the stamp is centred on it with its
        // longer side held to 200 and never enlarged. For a size of 400 by 100 at (300, 500) the
        // scale is 0.5, giving 200 by 50 and a box from (200, 475) to (400, 525). A real box has
        // the picture fitted into it.
        if (e.box[0] == e.box[2] && e.box[1] == e.box[3]) {
            const double s = std::min(200 / std::max(size[0], size[1]), 1.0);
            const double w = size[0] * s, h = size[1] * s;
            box = {e.box[0] - w / 2, e.box[1] - h / 2, e.box[0] + w / 2, e.box[1] + h / 2};
        } else {
            box = pictures::fit_picture(e.box, size[0], size[1]);
        }
        dovel_annot::types::Shape::CustomStamp stamp{e.name, label, {{{box[0], box[1]}, {box[2], box[3]}}},
                                                     picture->object, picture->size, picture->is_image};
        dovel_annot::types::NewAnnotation annotation{e.page, dovel_annot::types::Shape(std::move(stamp)), e.name,
                                                     e.author, {}};
        annotation.style = dovel_annot::types::Style::default_for(annotation.shape);
        auto index = dovel_annot::create::add_annotation(doc, annotation, ctx.meta());
        if (!index) return std::unexpected(EditError(index.error()));
        // Turning the stamp needs the index of an annotation that exists, so it can only follow
        // the addition.
        return carried(dovel_annot::create::orient_image_stamp(doc, e.page, *index, *rotation));
    }

    Result operator()(const Add3DModel& e) const {
        static const std::vector<std::uint8_t> kNoModel;
        const std::span<const std::uint8_t> data = e.model.bytes ? std::span<const std::uint8_t>(*e.model.bytes)
                                                                 : std::span<const std::uint8_t>(kNoModel);
        // The model is checked before anything is placed in the document, so an unusable file is
        // refused without leaving a poster picture behind. A model without bytes reaches the check
        // as empty data.
        auto format = dovel_annot::threed::check_model(data);
        if (!format) return std::unexpected(EditError(format.error()));
        dovel_annot::threed::NewModel model;
        model.rect = e.rect;
        model.data = data;
        model.contents = e.description;
        model.page = e.page;
        // Numbers above 2 are brought down to 2 before the cast, which keeps an out-of-range
        // request from becoming an enumerator that doesn't exist.
        model.activation = static_cast<dovel_annot::threed::Activation>(std::min<std::uint8_t>(e.activation, 2));
        if (e.poster) {
            auto poster = pictures::model_poster(doc, e.rect, *e.poster);
            if (!poster) return std::unexpected(poster.error());
            model.poster = dovel_annot::threed::ModelPoster{
                poster->object, poster->size,
                {poster->lower_left[0], poster->lower_left[1], poster->upper_right[0], poster->upper_right[1]},
                poster->is_image};
        }
        return carried(dovel_annot::threed::add_3d_model(doc, model, ctx.meta()));
    }

    Result operator()(const SetAnnotationText& e) const {
        return carried(dovel_annot::modify::set_contents(doc, e.comment.page, e.comment.index, e.text, ctx.meta()));
    }

    Result operator()(const DeleteAnnotation& e) const {
        return carried(dovel_annot::modify::delete_annotation(doc, e.comment.page, e.comment.index));
    }

    Result operator()(const Reply& e) const {
        return carried(dovel_annot::modify::reply(doc, e.comment.page, e.comment.index, e.text, e.author, ctx.meta(),
                                                  std::nullopt));
    }

    Result operator()(const SetReviewState& e) const {
        const dovel_annot::types::ReviewState state(static_cast<dovel_annot::types::ReviewState::Value>(e.state));
        return carried(dovel_annot::modify::set_review_state(doc, e.comment.page, e.comment.index, state, e.author,
                                                             ctx.meta()));
    }

    Result operator()(const AddTextReplacement& e) const {
        dovel_annot::modify::TextReplacement r;
        r.quads = e.quads;
        r.text = e.replacement;
        r.author = e.author;
        r.strike_style = e.strike_style;
        r.caret_style = e.caret_style;
        // The replacement makes two annotations, a strike-out and a caret, and each needs a name
        // of its own, hence two calls. Their order decides which of the two gets the earlier
        // identifier.
        r.strike_meta = ctx.meta();
        r.caret_meta = ctx.meta();
        r.page = e.page;
        return carried(dovel_annot::modify::add_text_replacement(doc, r));
    }

    Result operator()(const SetMarked& e) const {
        return carried(dovel_annot::modify::set_marked(doc, e.comment.page, e.comment.index, e.marked, e.author,
                                                       ctx.meta()));
    }

    Result operator()(const SetLocked& e) const {
        return carried(dovel_annot::modify::set_locked(doc, e.comment.page, e.comment.index, e.locked));
    }

    // The pop-up edit is stamped like every comment edit, but moving or
    // opening a pop-up leaves /M alone, so the stamp goes unused.
    Result operator()(const SetPopup& e) const {
        (void)ctx.meta();
        // Looked up by the numeric value of e.open, so the entries have to stay in the order of
        // that enum: 0 closes, 1 opens, 2 leaves the state alone. A new enumerator needs an entry
        // here.
        static constexpr dovel_annot::modify::PopupOpen kOpen[] = {
            dovel_annot::modify::PopupOpen::Close, dovel_annot::modify::PopupOpen::Open,
            dovel_annot::modify::PopupOpen::Leave};
        return carried(dovel_annot::modify::set_popup(doc, e.comment.page, e.comment.index, e.rect,
                                                      kOpen[static_cast<int>(e.open)]));
    }

    Result operator()(const EraseInk& e) const {
        return carried(dovel_annot::modify::erase_ink(doc, e.comment.page, e.comment.index, e.path, e.width,
                                                      ctx.meta()));
    }

    Result operator()(const MoveAnnotation& e) const {
        return carried(dovel_annot::modify::move_annotation(doc, e.comment.page, e.comment.index, e.offset[0],
                                                            e.offset[1], ctx.meta()));
    }

    Result operator()(const SetAnnotationPoints& e) const {
        return carried(dovel_annot::modify::set_points(doc, e.comment.page, e.comment.index, e.points, ctx.meta()));
    }

    Result operator()(const SetAnnotationRect& e) const {
        return carried(dovel_annot::modify::set_rect(doc, e.comment.page, e.comment.index, e.rect, ctx.meta()));
    }

    // One restyle per comment, in the order given.
    Result operator()(const SetAnnotationStyle& e) const {
        const dovel_annot::modify::StyleChange change{e.colour, e.opacity, e.width, e.endings};
        // Each comment takes its own stamp. The loop ends at the first failure, with the comments
        // before it already restyled in the document.
        for (const auto& c : e.comments) {
            if (auto r = dovel_annot::modify::set_style(doc, c.page, c.index, change, ctx.meta()); !r) {
                return std::unexpected(EditError(r.error()));
            }
        }
        return {};
    }

    Result operator()(const SetAnnotationFill& e) const {
        return carried(dovel_annot::modify::set_fill(doc, e.comment.page, e.comment.index, comment_rgb(e.fill),
                                                     ctx.meta()));
    }

    Result operator()(const SetPartOpacity& e) const {
        return carried(dovel_annot::modify::set_part_opacity(doc, e.comment.page, e.comment.index, e.fill, e.text,
                                                             ctx.meta()));
    }

    Result operator()(const SetFontSize& e) const {
        return carried(dovel_annot::modify::set_font_size(doc, e.comment.page, e.comment.index, e.size, ctx.meta()));
    }

    Result operator()(const SetBorderColour& e) const {
        return carried(dovel_annot::modify::set_border_color(doc, e.comment.page, e.comment.index,
                                                             comment_rgb(e.colour), ctx.meta()));
    }

    Result operator()(const SetBorderShape& e) const {
        // A number past Circle, the last shape accepted, is read as a rectangle instead of being
        // refused.
        const auto shape = e.shape <= dovel_annot::types::BorderShape::Circle
                               ? static_cast<dovel_annot::types::BorderShape::Value>(e.shape)
                               : dovel_annot::types::BorderShape::Rectangle;
        return carried(dovel_annot::modify::set_border_shape(doc, e.comment.page, e.comment.index, shape,
                                                             ctx.meta()));
    }

    static std::optional<dovel_annot::types::Rgb> comment_rgb(const std::optional<Colour>& c) {
        // No colour stays no colour, which is different from black: three zero components would be
        // a real colour to the calls that receive this.
        if (!c) return std::nullopt;
        return dovel_annot::types::Rgb{(*c)[0], (*c)[1], (*c)[2]};
    }

    Result operator()(const SetAnnotationInfo& e) const {
        return carried(dovel_annot::info::set_info(doc, e.comment.page, e.comment.index, e.author, e.subject,
                                                   e.icon, ctx.meta()));
    }

    Result operator()(const Batch& e) const { return run_batch(doc, e.edits, ctx); }

    // ---- page text ----

    Result operator()(const ReplaceLine& e) const {
        auto r = dovel_edit::text::rewrite::replace_line(doc, e.page, e.line, e.text);
        if (!r) return std::unexpected(EditError(std::move(r.error())));
        return {};
    }

    Result operator()(const RewriteParagraph& e) const {
        // The page is first tried as it stands. The second route opens only for one particular
        // refusal, recognised by its text, so kFormLine has to reach this point unaltered.
        // Wherever a step of that route can't go on, the first refusal is returned, because it
        // describes the page the user sees.
        auto done = rewrite_paragraph(e);
        if (done || done.error().message() != dovel_edit::text::lines::kFormLine) return done;
        // A paragraph drawn inside Form XObjects is made page text first,
        // as "Prepare grouped text" makes it, and found again by its text
        // and box; the edit then rewrites it there.
        auto lines = dovel_edit::text::lines::text_lines(doc, e.page);
        if (!lines) return done;
        const auto groups = dovel_edit::text::blocks::group_layout(*lines, true);
        if (e.paragraph >= groups.size() || !dovel_edit::text::forms::drawn_in_form(*lines, groups[e.paragraph]))
            return done;
        auto prepared = dovel_edit::text::forms::prepared_copy(doc, e.page);
        if (!prepared) return done;
        auto again = dovel_edit::text::blocks::text_blocks(*prepared, e.page);
        if (!again) return done;
        // Preparing the page can change how its text is grouped, so the old index may name another
        // paragraph. The key made from the old group finds the paragraph's new position, and the
        // copied edit below is pointed at it.
        auto at = dovel_edit::text::blocks::BlockKey::of(groups[e.paragraph]).find(*again, e.paragraph);
        if (!at) return done;
        RewriteParagraph there = e;
        there.paragraph = *at;
        auto ready = std::move(*prepared);
        // After the swap ready holds the original document, which makes it the way back: if the
        // rewrite is refused, the second swap restores the page as it was before preparation. The
        // lines read earlier describe the unprepared page, so they are dropped in between.
        std::swap(doc, ready);
        ctx.known_lines.reset();
        auto rewritten = rewrite_paragraph(there);
        if (!rewritten) std::swap(doc, ready);
        return rewritten;
    }

    Result rewrite_paragraph(const RewriteParagraph& e) const {
        std::optional<std::string_view> text;
        if (e.text) text = *e.text;
        // A new text asking for no other change (the colours sampled for
        // it aside): given back unchanged, the paragraph is left as it is;
        // changed in words that fit their lines, only those lines are
        // written again; set again as a whole, it may not move, cover or
        // change any other text, leave the page or read otherwise.
        std::optional<dovel_edit::text::blocks::TextBlock> plain;
        std::string wanted;
        if (text && (e.keep_style || (e.style == dovel_edit::text::blocks::BlockStyle{} && !e.background))) {
            auto blocks = dovel_edit::text::blocks::text_blocks(doc, e.page);
            if (blocks && e.paragraph < blocks->size()) {
                const auto& block = (*blocks)[e.paragraph];
                wanted = dovel_edit::text::rewrite::paragraph_text(*text);
                // Text that differs only in its spacing counts as unchanged and succeeds without
                // writing anything, so confirming an edit without typing doesn't reset the
                // paragraph.
                if (collapsed_spaces(wanted) == collapsed_spaces(block.text)) return {};
                // Words kept keep their lines; failing that, as many words
                // as before take the lines of the words they stand for, one
                // for one (two words swapped across lines).
                std::vector<std::vector<dovel_edit::text::blocks::Span>> ways{block.edited_spans(wanted)};
                if (auto each = block.word_for_word_spans(wanted); each && *each != ways.front())
                    ways.push_back(std::move(*each));
                // The gentler ways are tried first, and the first that fits ends the edit.
                // replace_in_lines hands back a whole new document, so doc is replaced only on
                // success and a failed attempt leaves nothing to undo.
                for (auto& spans : ways) {
                    const dovel_edit::text::blocks::Replaced replaced{wanted, std::move(spans)};
                    if (auto in_lines = find_replace::replace_in_lines(doc, e.page, block, replaced, nullptr)) {
                        doc = std::move(in_lines->first);
                        return {};
                    }
                }
                // Emptied, the paragraph is removed: nothing of it is set again.
                if (!collapsed_spaces(wanted).empty() && find_replace::has_raised_or_resized_row(doc, e.page, block))
                    return std::unexpected(EditError::message(find_replace::kRewrapReadsOtherwise));
                // Having plain set is what turns on the damage check at the end. It is a copy
                // because blocks goes away with this scope, and it describes the paragraph before
                // the rewrite.
                plain = block;
            }
        }
        // The copy exists for the comparison at the end, so it is made only when that check will
        // run.
        std::optional<dovel_cos::document::Document> before;
        if (plain) before = doc.clone();
        // Invisible text drawn anew covers the scan's words with the colour
        // sampled behind the paragraph; a paragraph emptied draws nothing
        // anew, so the picture under it stays as it is.
        dovel_edit::text::blocks::BlockStyle style = e.style;
        // Emptied means that a text was given and it is blank. No text at all is a change of style
        // alone, which still draws the paragraph and so may need the cover colour.
        const bool emptied = text && collapsed_spaces(dovel_edit::text::rewrite::paragraph_text(*text)).empty();
        if (e.background && !emptied) style.cover_colour = *e.background;
        // A colour sampled from the render is a blend of the paragraph's
        // inks: visible text is set again in the colours of its own runs,
        // and only text drawn anew over a scan takes the sampled ink.
        if (e.sampled_colour) {
            // With the colour taken out of the style, each run keeps its own. If the blocks can't
            // be read or the index is out of range, the style is left as it is and the rewrite
            // below gives the error.
            auto blocks = dovel_edit::text::blocks::text_blocks(doc, e.page);
            if (blocks && e.paragraph < blocks->size() && !(*blocks)[e.paragraph].invisible) style.colour.reset();
        }
        // The page's lines already read from this very state are rewritten
        // as an editing session opened now would read them.
        const auto& known = ctx.known_lines;
        // Lines read earlier are used only for the same page and the same document state.
        // Paragraph indexes and positions taken from an older state could point at other text, so
        // any mismatch falls back to reading the page again.
        if (known && known->lines && known->page == e.page && known->state.matches(doc)) {
            auto r = dovel_edit::text::rewrite::rewrite_block_from(doc, e.page, *known->lines, e.paragraph, text,
                                                                   style);
            if (!r) return std::unexpected(EditError(std::move(r.error())));
            dovel_edit::text::fallback::drop_unused_fallback_fonts(doc, e.page);
        } else {
            auto r = dovel_edit::text::rewrite::rewrite_block(doc, e.page, e.paragraph, text, style);
            if (!r) return std::unexpected(EditError(std::move(r.error())));
        }
        // The rewrite is already in doc when it is compared with the copy, so a refusal here
        // leaves the changed document behind. Going back to the old one is up to whoever called,
        // as the form route above does with its swap.
        if (before)
            if (auto damage = find_replace::rewrap_damage(*before, doc, e.page, *plain, wanted))
                return std::unexpected(EditError::message(*damage));
        return {};
    }

    Result operator()(const PrepareGroupedText& e) const {
        auto r = dovel_edit::text::forms::prepare(doc, e.page);
        if (!r) return std::unexpected(EditError(std::move(r.error())));
        // Repaired fonts alone count as success, even when no group was prepared. If neither
        // happened, the first refused group's reason is shown, since it says more than the general
        // message, which is left for pages where no group was refused.
        if (r->prepared_groups == 0 && r->repaired_fonts == 0)
            return std::unexpected(EditError::message(r->refused_groups.empty()
                                                          ? std::string(dovel_edit::text::forms::kNothingToPrepare)
                                                          : r->refused_groups.front()));
        ctx.preparation = std::move(*r);
        return {};
    }

    Result operator()(const RegisterTextFont& e) const {
        const std::span<const std::uint8_t> bytes =
            e.font.bytes ? std::span<const std::uint8_t>(*e.font.bytes) : std::span<const std::uint8_t>();
        auto r = dovel_edit::text::editor::register_text_font(doc, e.page, bytes);
        if (!r) return std::unexpected(EditError(std::move(r.error())));
        return {};
    }

    // ---- form fields ----

    // Values are written through the document's script runner, or with no
    // scripts without one.
    Result operator()(const FillField& e) const {
        dovel_forms::scripting::NoScripts none;
        return carried(dovel_forms::values::set_value_with(doc, e.name, fill_value(doc, ctx, e),
                                                           scripts_of(ctx, none)));
    }
    // With a runner the reset values are formatted and recalculated through
    // it, unless script changes that follow in the batch set values anyway.
    Result operator()(const ResetFields& e) const {
        if (!ctx.script_runner) return carried(dovel_forms::values::reset(doc, e.names));
        // run_batch sets the flag to 1 for a reset that leads up to script changes with values;
        // this then passes false and spares formatting that those changes would do over again.
        return carried(dovel_forms::values::reset_with_formatting(doc, e.names, *ctx.script_runner, ctx.batch_reset == 0));
    }

    Result operator()(const SetTabOrder& e) const {
        using dovel_forms::tab_order::TabOrder;
        // Looked up by the numeric value of e.order, so the entries must follow the order of that
        // enum.
        static constexpr TabOrder kOrders[] = {TabOrder::Row, TabOrder::Column, TabOrder::Structure,
                                               TabOrder::Annotations};
        return carried(dovel_forms::tab_order::set_tab_order(doc, e.pages, kOrders[static_cast<int>(e.order)]));
    }
    Result operator()(const MoveInTabOrder& e) const {
        // The library's flag has the opposite sense to the edit's, so a request to move the field
        // later is passed as false.
        return carried(dovel_forms::tab_order::move_in_tab_order(doc, e.name, !e.later));
    }
    Result operator()(const SetDocumentScript& e) const {
        return carried(dovel_forms::scripting::set_document_script(doc, e.name, e.script));
    }
    // A changed calculation script or order: the runner's cached
    // calculations are dropped and the form recalculated through it.
    Result recalculated() const {
        if (ctx.script_runner) ctx.script_runner->invalidate_calculations();
        dovel_forms::scripting::NoScripts none;
        return carried(dovel_forms::values::recalculate_values(doc, scripts_of(ctx, none), nullptr));
    }
    Result operator()(const SetFieldScript& e) const {
        // The script has to be stored before the form is recalculated, as the recalculation reads
        // it from the document. If storing fails, the values are left alone.
        if (auto r = carried(dovel_forms::scripting::set_field_script(doc, e.name, e.event, e.script)); !r) return r;
        return recalculated();
    }
    // What a script run asked of fields; the runner's field snapshots are
    // dropped first, and the changes applied (and the form recalculated)
    // through it.
    Result operator()(const ApplyScriptChanges& e) const {
        invalidate_form_script_snapshot(ctx);
        dovel_forms::scripting::NoScripts none;
        return carried(dovel_forms::scripting::apply_script_changes(doc, e.changes, scripts_of(ctx, none)));
    }
    Result operator()(const SetCalculationOrder& e) const {
        if (auto r = carried(dovel_forms::calc_order::set_calculation_order(doc, e.names)); !r) return r;
        return recalculated();
    }

    // Field authoring; the runner's cached calculations and field snapshots
    // are dropped after each success.
    Result authored(Result r) const {
        // Passes the result through unchanged. A failed edit keeps the runner's caches, which
        // saves reading the form again.
        if (r) invalidate_form_script_snapshot(ctx);
        return r;
    }
    Result operator()(const AddField& e) const {
        namespace lifecycle = dovel_forms::author::lifecycle;
        return authored(carried(lifecycle::add_field(doc, e.page, e.rect, e.field, e.name)));
    }
    Result operator()(const SetFieldProperties& e) const {
        static const dovel_forms::author::FieldProps kNothing;
        const auto& props = e.props ? *e.props : kNothing;
        auto r = dovel_forms::author::edit::set_props_target(doc, e.name, e.widget, props);
        if (!r) return std::unexpected(EditError(std::move(r.error())));
        return authored({});
    }
    Result operator()(const DuplicateField& e) const {
        std::vector<std::uint64_t> pages;
        pages.reserve(e.targets.size());
        // Just the page of each target is used; whatever else a target holds has no effect here.
        for (const auto& t : e.targets) pages.push_back(t.first);
        auto made = dovel_forms::author::lifecycle::duplicate_field(doc, e.name, pages);
        if (!made) return std::unexpected(EditError(std::move(made.error())));
        if (*made == 0) {
            return std::unexpected(
                EditError(dovel_forms::FormError::invalid(fmt::format("{} is already on those pages", e.name))));
        }
        return authored({});
    }
    Result operator()(const DeleteField& e) const {
        return authored(carried(dovel_forms::author::lifecycle::delete_field(doc, e.name)));
    }
    Result operator()(const DeleteWidget& e) const {
        return authored(carried(dovel_forms::author::lifecycle::delete_widget(doc, e.name, e.widget)));
    }
    // A push button whose action imports an icon: the image fields that
    // form authoring makes, and those of laid-out XFA forms.
    bool is_image_button(std::string_view name) const {
        // Several entries can share a name, so one of them with an icon action is enough. Other
        // buttons of the same name don't rule it out.
        for (const auto& f : dovel_forms::read::fields(doc))
            if (f.name == name && f.button && std::holds_alternative<dovel_forms::af::ButtonAction::ImportIcon>(f.button->v))
                return true;
        return false;
    }
    Result set_field_image(const std::string& name, std::optional<ObjRef> field, const MarkFile& picture) const {
        // With a reference given, both the name and the reference must match a field that exists
        // now. An object picked earlier may have been deleted or renamed since, and the check
        // comes before the picture is embedded so that such a request adds nothing to the
        // document.
        if (field) {
            bool found = false;
            for (const auto& f : dovel_forms::read::fields(doc)) {
                if (f.name == name && f.reference == *field) {
                    found = true;
                    break;
                }
            }
            if (!found) return std::unexpected(EditError::message("the selected image field is no longer available"));
        }
        const std::span<const std::uint8_t> bytes =
            picture.bytes ? std::span<const std::uint8_t>(*picture.bytes) : std::span<const std::uint8_t>();
        auto embedded = dovel_create::image_xobject(doc, picture.name, bytes);
        if (!embedded) return std::unexpected(EditError(std::move(embedded.error())));
        // Reads a dimension back from the embedded image's dictionary. Whole numbers from 0 to
        // UINT32_MAX are accepted in integer or real form; a missing, negative, fractional or
        // larger value counts as 1. So 640 and 640.0 both give 640, while 640.5 gives 1.
        auto pixels = [&](std::string_view key) -> std::uint32_t {
            auto o = doc.get(embedded->image.num, embedded->image.generation);
            const auto* s = o->as_stream();
            const dovel_cos::object::Object* v = s ? s->dict.get(key) : nullptr;
            if (!v) return 1;
            if (auto i = v->as_int(); i && v->kind() == dovel_cos::object::Object::Kind::Integer && *i >= 0 && *i <= UINT32_MAX)
                return static_cast<std::uint32_t>(*i);
            if (auto d = v->as_f64(); d && std::isfinite(*d) && std::floor(*d) == *d && *d >= 0 && *d <= UINT32_MAX)
                return static_cast<std::uint32_t>(*d);
            return 1;
        };
        // Held back as a lambda because the cases below show the picture at different points: at
        // once for an ordinary button, after the format check for an image button of an XFA form,
        // and not at all for a bound field that isn't one.
        const auto icon = [&] {
            return carried(dovel_forms::author::look::set_button_icon_target(doc, name, field, embedded->image,
                                                                            pixels("Width"), pixels("Height")));
        };
        // In an XFA form an image field keeps its picture in the form's
        // data too; a plain push button that no XFA node is bound to only
        // shows it.
        auto packets = dovel_xfa::packets::read_packets(doc);
        // Packets that can't be read are treated like none: the document is handled as a plain
        // form and the button simply shows its picture.
        if (!packets || !*packets) return icon();
        auto by_som = dovel_xfa::script::fields_by_som(doc);
        const bool bound = std::any_of(by_som.begin(), by_som.end(), [&](const auto& e) { return e.second == name; });
        const bool image_button = is_image_button(name);
        if (!bound && !image_button) return icon();
        // The format is tested before the icon is set, so a picture that the form's data can't
        // keep is not shown on the button either. Otherwise the button and the data would
        // disagree.
        const auto type = xfa_form::image_content_type(bytes);
        if (!type)
            return std::unexpected(EditError::message(fmt::format(
                "{}: an XFA form keeps a PNG, JPEG, GIF, BMP or TIFF picture; choose one of those", name)));
        if (image_button)
            if (auto shown = icon(); !shown) return shown;
        // The map is given away here, so anything needed from it, such as bound above, has to be
        // worked out earlier. An image button that no node is bound to gets its own name back as
        // the path.
        const std::string som = image_field_som(std::move(by_som), name);
        const auto path = ctx.xfa_template ? dovel_xfa::data::path::data_path(ctx.xfa_template->root, som)
                                           : dovel_xfa::data::path::som_to_path(som);
        auto written = dovel_xfa::data::import::write_data_image(doc, path, *type, bytes, std::nullopt);
        if (!written) return std::unexpected(EditError::write_failed(written.error().message()));
        // Nothing written and no reason given is a failure. Nothing written but with warnings
        // still succeeds, and the warnings reach the user through the context's notes.
        if (!written->written && written->warnings.empty())
            return std::unexpected(
                EditError::write_failed(fmt::format("{}: the picture could not be written into the form's data", name)));
        for (auto& w : written->warnings) ctx.xfa_notes.push_back(std::move(w));
        xfa_form::xfa_after_data_change(doc, ctx, false);
        return {};
    }
    Result operator()(const SetFieldImage& e) const { return set_field_image(e.name, std::nullopt, e.picture); }
    Result operator()(const SetFieldImageObject& e) const { return set_field_image(e.name, e.field, e.picture); }

    // ---- page marks ----

    Result operator()(const AddHeaderFooter& e) const {
        const dovel_edit::marks::MarkDate date{ctx.today.year, ctx.today.month, ctx.today.day};
        return carried(dovel_edit::apply::add_header_footer(doc, e.pages, e.settings, e.update, date));
    }

    // A mark's picture source placed in the document: its image or page Form.
    std::expected<std::optional<dovel_edit::marks::MarkPicture>, EditError> mark_picture(
        const std::optional<pictures::MarkFile>& picture) const {
        // There are three outcomes: no picture asked for gives an empty optional, a placed picture
        // gives a filled one, and a source that can't be placed gives the error. Callers have to
        // test the outer layer before the inner one.
        if (!picture) return std::nullopt;
        static const std::vector<std::uint8_t> kNone;
        const auto& bytes = picture->bytes ? *picture->bytes : kNone;
        auto placed = dovel_create::mark_source(doc, picture->name, bytes, picture->page);
        if (!placed) return std::unexpected(EditError(placed.error()));
        // The kind is decided by the bytes: a PDF header means that a page was placed as a Form,
        // and anything else was placed as an image.
        return dovel_edit::marks::MarkPicture{placed->image, placed->width, placed->height,
                                              has_pdf_header(bytes) ? dovel_edit::marks::MarkPicture::Kind::Form
                                                                    : dovel_edit::marks::MarkPicture::Kind::Image};
    }

    Result operator()(const AddWatermark& e) const {
        dovel_edit::marks::Watermark settings = e.settings;
        auto picture = mark_picture(e.picture);
        if (!picture) return std::unexpected(picture.error());
        // The first star opens the expected and the second the optional. The settings are a copy
        // because the edit is const, and without a picture they keep whatever they came with.
        if (*picture) settings.picture = **picture;
        return carried(dovel_edit::apply::add_watermark(doc, e.pages, settings, e.update));
    }

    Result operator()(const AddBackground& e) const {
        dovel_edit::marks::Background settings = e.settings;
        auto picture = mark_picture(e.picture);
        if (!picture) return std::unexpected(picture.error());
        if (*picture) settings.picture = **picture;
        return carried(dovel_edit::apply::add_background(doc, e.pages, settings, e.update));
    }

    Result operator()(const AddPrinterMarks& e) const {
        auto added = dovel_edit::printer_marks::add_printer_marks(doc, e.pages, e.marks, e.replace);
        if (!added) return std::unexpected(EditError(std::move(added.error())));
        return {};
    }

    Result operator()(const FixHairlines& e) const {
        auto fixed = dovel_edit::hairlines::fix_hairlines(doc, e.pages, e.settings);
        if (!fixed) return std::unexpected(EditError(std::move(fixed.error())));
        if (fixed->fixed == 0) return std::unexpected(EditError(dovel_edit::EditError::message("no hairlines found on those pages")));
        return {};
    }

    Result operator()(const ConvertColours& e) const {
        namespace cc = dovel_edit::convert_colours;
        cc::ColourOptions options;
        options.preserve_black = e.keep_black;
        options.images = e.images;
        options.annotations = e.annotations;
        // A target above 2 is brought down to 2, so the cast can't yield a value outside the
        // accepted range.
        options.target = static_cast<cc::ColourTarget>(std::min<std::uint8_t>(e.target, 2));
        // One budget serves all images of this edit. The callback holds it by reference, so it has
        // to live until convert_colours returns.
        dovel_cos::budget::ImageBudget budget(doc);
        auto recolour = [&budget](const dovel_cos::document::Document& d, const dovel_cos::object::Stream& image,
                                  cc::ColourTarget target) {
            return dovel_optimize::images::recolour_image(d, image, target, budget);
        };
        auto converted = cc::convert_colours(doc, e.pages, options, recolour);
        if (!converted) return std::unexpected(EditError(std::move(converted.error())));
        if (converted->colours == 0 && converted->images == 0)
            return std::unexpected(EditError(dovel_edit::EditError::message("nothing on those pages needed converting")));
        return {};
    }

    Result operator()(const RemoveMarks& e) const {
        auto count = dovel_organize::page_count(doc);
        // If the document's pages can't be counted, the count held in the context is used. The
        // list is every index from 0 up to that count, so marks are removed throughout.
        std::vector<std::uint64_t> every(count ? *count : ctx.page_count);
        for (std::uint64_t i = 0; i < every.size(); ++i) every[i] = i;
        auto removed = dovel_edit::apply::remove_marks(doc, every, static_cast<dovel_edit::marks::MarkKind>(e.kind));
        if (!removed) return std::unexpected(EditError(std::move(removed.error())));
        if (*removed == 0) return std::unexpected(EditError(dovel_edit::EditError::message("there is nothing to remove")));
        return {};
    }

    // ---- flattening ----

    std::vector<std::uint64_t> every_page() const {
        // Counted afresh at each call, since an earlier edit or a step of the same edit may have
        // replaced the document. The context's count is used when counting fails.
        auto count = dovel_organize::page_count(doc);
        std::vector<std::uint64_t> every(count ? *count : ctx.page_count);
        for (std::uint64_t i = 0; i < every.size(); ++i) every[i] = i;
        return every;
    }

    // A form whose XFA this program did not lay out keeps it when it is
    // dynamic or has no AcroForm fields: there is no static form to keep.
    static bool keeps_xfa(const dovel_xfa::pdf::strip::XfaShape& shape) {
        // A form laid out here can always drop its XFA, because its fields stand on their own. One
        // that wasn't can drop it only if it is static and has AcroForm fields; a dynamic form, or
        // one without fields, would be left with nothing to fill in.
        return !shape.laid_out && (shape.needs_rendering || !shape.has_fields);
    }

    Result operator()(const ConvertToStaticForm&) const {
        const auto shape = dovel_xfa::pdf::strip::xfa_shape(doc);
        if (!shape) return std::unexpected(EditError::message("this document is not an XFA form"));
        if (keeps_xfa(*shape))
            return std::unexpected(
                EditError::message("this dynamic XFA form was not laid out, so there is no static form to keep"));
        return xfa_form::strip_xfa(doc, ctx);
    }

    Result operator()(const Flatten& e) const {
        // What the XFA form was before its fields are baked in.
        const auto shape = dovel_xfa::pdf::strip::xfa_shape(doc);
        // Fields are baked in as they are shown: with the appearances drawn
        // anew where the form asks viewers to (NeedAppearances) or where a
        // widget's own can't be kept, so no value shown vanishes with a stale
        // or empty appearance.
        if (e.fields)
            if (auto drawn = dovel_edit::flatten::fields_as_shown(doc)) doc = std::move(*drawn);
        // The pages are listed after the redrawn copy has taken the document's place, so they
        // belong to the document about to be flattened. If no copy comes back, the original is
        // flattened as it stands.
        const auto pages = every_page();
        auto done = dovel_edit::flatten::flatten_which(doc, pages, e.comments ? 1 : 0, e.fields);
        if (!done) return std::unexpected(EditError(std::move(done.error())));
        // The decision uses the shape read at the start, because the fields it asks about have
        // been flattened by now. A form that keeps its XFA succeeds with a notice; otherwise the
        // leftover XFA is stripped, as it would describe fields that are gone.
        if (e.fields && shape) {
            if (keeps_xfa(*shape))
                ctx.notices.emplace_back(
                    "The XFA was kept: this dynamic form was not laid out, so its fields were not baked in");
            else
                return xfa_form::strip_xfa(doc, ctx);
        }
        return {};
    }

    Result operator()(const FlattenFillSign&) const {
        const auto pages = every_page();
        return carried(dovel_edit::flatten::flatten_fill_sign(doc, pages));
    }

    // ---- added text boxes and pictures ----

    Result operator()(const AddText& e) const {
        return carried(dovel_edit::added::store::add_content(doc, e.page, dovel_edit::added::Content(e.text)));
    }

    Result operator()(const AddImage& e) const {
        static const std::vector<std::uint8_t> kNone;
        const auto& bytes = e.picture.bytes ? *e.picture.bytes : kNone;
        auto embedded = dovel_create::image_xobject(doc, e.picture.name, bytes);
        if (!embedded) return std::unexpected(EditError(embedded.error()));
        dovel_edit::added::types::AddedImage pic;
        pic.image = embedded->image;
        if (e.rect) {
            pic.rect = *e.rect;
        } else {
            auto p = dovel_edit::text::lines::page_dict(doc, e.page);
            if (!p) return std::unexpected(EditError(p.error()));
            const auto [W, H] = p->display_size(doc);
            // Sizes are kept above zero because the scale divides by them.
            const double pw = std::max(embedded->width, 1e-9), ph = std::max(embedded->height, 1e-9);
            // Without a rectangle the picture is centred, held to 80 per cent of the displayed
            // page and never enlarged. On a page of 600 by 800, a picture of 1200 by 400 gets the
            // smallest of 0.4, 1.6 and 1, so it becomes 480 by 160 in the box (60, 320) to (540,
            // 480).
            const double s = std::min({0.8 * W / pw, 0.8 * H / ph, 1.0});
            const double w = pw * s, h = ph * s;
            pic.rect = {(W - w) * 0.5, (H - h) * 0.5, (W + w) * 0.5, (H + h) * 0.5};
        }
        return carried(dovel_edit::added::store::add_content(doc, e.page, dovel_edit::added::Content(pic)));
    }

    Result operator()(const UpdateAdded& e) const {
        return carried(dovel_edit::added::store::update_content(doc, e.page, e.item, e.content));
    }

    Result operator()(const DeleteAdded& e) const {
        return carried(dovel_edit::added::store::delete_content(doc, e.page, e.item));
    }

    Result operator()(const ReplaceAddedImage& e) const {
        const dovel_edit::added::types::AddedImage* pic = nullptr;
        std::uint64_t seen = 0;
        const auto items = dovel_edit::added::store::list_added(doc);
        for (const auto& item : items) {
            if (item.page != e.page) continue;
            // The item number counts all added items of the page, text boxes included, so seen
            // moves on for each of them. With a text box and then an image on the page, item 1
            // finds the image and item 0 leaves pic null and is refused. pic points into items,
            // which must stay alive until the copy below.
            if (seen++ == e.item) pic = std::get_if<dovel_edit::added::types::AddedImage>(&item.content);
        }
        if (!pic) return std::unexpected(EditError(dovel_edit::EditError::message("that item is not an image")));
        static const std::vector<std::uint8_t> kNone;
        const auto& bytes = e.picture.bytes ? *e.picture.bytes : kNone;
        auto embedded = dovel_create::image_xobject(doc, e.picture.name, bytes);
        if (!embedded) return std::unexpected(EditError(embedded.error()));
        // Copying the old item and changing just its image keeps its rectangle and other settings.
        auto replaced = *pic;
        replaced.image = embedded->image;
        return carried(dovel_edit::added::store::update_content(doc, e.page, e.item,
                                                                dovel_edit::added::Content(replaced)));
    }

    Result operator()(const PasteAdded& e) const {
        auto content = e.content;
        if (auto* pic = std::get_if<dovel_edit::added::types::AddedImage>(&content)) {
            if (!e.picture || !e.picture->bytes)
                return std::unexpected(EditError(dovel_edit::EditError::message("a pasted image needs its picture")));
            const auto& bytes = *e.picture->bytes;
            // The reference inside the content may have been copied from another document, where
            // the same number names a different object. It is kept only if that object holds these
            // very bytes here; otherwise a matching picture is looked for before a new one is
            // embedded, so repeated pastes don't store the file again.
            if (!copy_image::is_picture(doc, pic->image, bytes)) {
                // Another added picture of this document holding the same file.
                const auto reused = copy_image::added_picture(doc, bytes);
                if (reused) {
                    pic->image = *reused;
                } else {
                    auto embedded = dovel_create::image_xobject(doc, e.picture->name, bytes);
                    if (!embedded) return std::unexpected(EditError(embedded.error()));
                    pic->image = embedded->image;
                }
            }
        }
        return carried(dovel_edit::added::store::add_content(doc, e.page, content));
    }

    // ---- page images ----

    Result operator()(const ChangePageImage& e) const {
        return run_edit_page_image(doc, e.page, e.image, e.change);
    }

    // ---- page objects ----

    Result operator()(const MoveObjects& e) const {
        return carried(dovel_edit::objects::move_objects(doc, e.page, e.objects, e.offset[0], e.offset[1]));
    }

    Result operator()(const DeleteObjects& e) const {
        return object_clip::delete_(doc, e.page, e.selection, ctx);
    }

    Result operator()(const PasteObjects& e) const {
        if (!e.objects) return std::unexpected(EditError::message("copy objects first (object_copy)"));
        return object_clip::paste(doc, e.page, *e.objects, e.position);
    }

    // ---- accessibility ----

    Result operator()(const SetAltText& e) const {
        // The figure is named by its object number alone, so its current generation is looked up
        // in the document to complete the reference.
        auto r = dovel_a11y::alt::set_alt(doc, e.figure, doc.generation(e.figure), e.text);
        if (!r) return std::unexpected(EditError::message(r.error().message()));
        return {};
    }

    static Result tagged(std::expected<void, dovel_a11y::tags::TagError> r) {
        if (!r) return std::unexpected(EditError::message(r.error().message()));
        return {};
    }

    Result operator()(const SetTagProperty& e) const {
        const auto property = dovel_a11y::tags::TagProperty::from_id(e.property);
        if (!property) {
            return std::unexpected(EditError::message(fmt::format(
                "{} is not a tag property (type, title, actual_text, alternate_text, language, summary or scope)",
                e.property)));
        }
        return tagged(dovel_a11y::tags::set_tag_property(doc, e.tag.num, e.tag.generation, *property, e.value));
    }

    Result operator()(const MoveTag& e) const {
        // The library asks whether to place the tag after its sibling, so the edit's before flag
        // is turned round.
        return tagged(dovel_a11y::tags::move_tag(doc, e.tag, e.sibling, !e.before));
    }

    Result operator()(const MarkDecorative& e) const {
        auto r = dovel_a11y::artifact::mark_decorative(doc, e.figure, doc.generation(e.figure));
        if (!r) return std::unexpected(EditError::message(r.error().message()));
        return {};
    }

    Result operator()(const MarkArtifact& e) const {
        auto r = dovel_a11y::artifact::mark_tag_artifact(doc, e.tag.num, e.tag.generation);
        if (!r) return std::unexpected(EditError::message(r.error().message()));
        return {};
    }

    Result operator()(const AutotagText&) const {
        auto r = dovel_a11y::autotag::autotag_text(doc);
        if (!r) return std::unexpected(EditError::message(r.error().message()));
        return {};
    }

    Result operator()(const TagFormFields&) const {
        auto r = dovel_a11y::autotag_fields::tag_form_fields(doc);
        if (!r) return std::unexpected(EditError::message(r.error()));
        return {};
    }

    Result operator()(const LayoutTableToBlocks& e) const {
        auto r = dovel_a11y::layout_table::layout_table_to_blocks(doc, e.table.num, e.table.generation);
        if (!r) return std::unexpected(EditError::message(r.error().message()));
        return {};
    }

    Result operator()(const AddOcrText& e) const {
        auto r = ocr::layer::add_text(doc, e.page, e.words, e.replace);
        if (!r) return std::unexpected(EditError(std::move(r.error())));
        return {};
    }

    Result operator()(const CleanScan& e) const { return scan_clean::write_back(doc, e.images); }

};

}  // namespace

// The way in for a single edit, and also for batch members that run_batch doesn't group. It
// neither asks check_permission nor takes a copy of the document: the caller does the first
// beforehand, and works on a copy if a refused edit must leave no trace.
Result run_edit(Document& doc, const Edit& edit, EditCtx& ctx) {
    return std::visit(Arms{doc, ctx}, edit.v);
}

}  // namespace dovel_engine::edit::run
