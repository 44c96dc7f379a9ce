/*
 * Stores field values and data operations in the datasets packet of a document's XFA entry. Both
 * public writers turn their input into an ordered list of changes, and one shared routine merges
 * that list into the existing packet, or into a new one, and then puts the stream and the form
 * dictionary back. The order of the changes matters, since a removal affects what was written
 * before it but not what follows. The merged text is checked for readability before the document
 * is altered, and problems with the packet itself are reported as warnings with nothing written.
 */
#include "xfa/data/write.h"

#include <fmt/format.h>

#include <map>
#include <set>
#include <tuple>

#include "xfa/cos_dict.h"
#include "xfa/data/build.h"
#include "xfa/data/path.h"
#include "xfa/script.h"

namespace dovel_xfa::data::write {

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;
using merge::DatasetsChange;

bool is_string(const Object& o, std::string_view text) {
    const PdfString* s = o.as_string();
    return s && s->text_eq(text);
}

// The index of the "datasets" string whose entry follows it, at an even
// position.
std::optional<std::size_t> datasets_index(const Array& array) {
    // The array alternates names and packets, so only even positions are tested. The bound i + 1
    // keeps the entry after the name in range: with five elements, positions 0 and 2 are tested
    // and a lone name at 4 is ignored.
    for (std::size_t i = 0; i + 1 < array.size(); i += 2)
        if (is_string(array[i], "datasets")) return i;
    return std::nullopt;
}

// The catalog and the interactive form dictionary as the write needs them.
struct Form {
    ObjRef root;
    // Tells later whether the dictionary is an object of its own or sits inside the catalog, which
    // decides where the changed copy is stored.
    Object acroform_stored;  // the /AcroForm entry as stored
    Dict acroform;           // a copy
};

// The root must be a reference, since its number is needed to update the catalog. Changes to the
// returned copy do not reach the document until rewrite stores it.
std::optional<Form> form_of(const Document& doc) {
    const Object* root = doc.trailer.get("Root");
    const auto root_ref = root ? root->as_ref() : std::nullopt;
    if (!root_ref) return std::nullopt;
    const auto loaded = doc.try_get_reference(root_ref->num, root_ref->generation);
    const Dict* catalog = loaded ? dict_of(loaded->get()) : nullptr;
    if (!catalog) return std::nullopt;
    const Object* entry = catalog->get("AcroForm");
    if (!entry) return std::nullopt;
    const auto resolved = doc.resolve(*entry);
    const Dict* acroform = dict_of(resolved.get());
    if (!acroform) return std::nullopt;
    return Form{*root_ref, *entry, *acroform};
}

std::string wrapped_datasets(std::string_view content) {
    return fmt::format("<xfa:datasets xmlns:xfa=\"{}\"><xfa:data>{}</xfa:data></xfa:datasets>",
                       path::kDataNamespace, content);
}

// The datasets text merged and checked; none when nothing is to be stored.
// The old text is let go once merged, before the check parses the new one.
std::optional<std::string> merged(std::string&& text, bool whole,
                                  const std::vector<DatasetsChange>& changes,
                                  std::vector<std::string>& warnings) {
    auto out = merge::merge_all(text, whole, changes, warnings);
    // Swapping with an empty string gives the buffer back, where clear() could keep its capacity;
    // a large packet would otherwise stay in memory beside its successor during the check.
    std::string().swap(text);
    if (!out || !merge::readable(*out, whole, warnings)) return std::nullopt;
    return out;
}

// A new datasets packet for a form without one: none when nothing is to be
// stored.
std::optional<std::string> fresh_packet(const std::vector<DatasetsChange>& changes,
                                        std::vector<std::string>& warnings) {
    // Changes ahead of the first Values are passed over, as there is no stored data yet for them
    // to act on. For Remove, Values, Remove, `first` is 1 and only the last Remove is merged into
    // the built text.
    std::size_t first = 0;
    while (first < changes.size() &&
           !std::holds_alternative<DatasetsChange::Values>(changes[first].v))
        ++first;
    if (first == changes.size()) return std::nullopt;
    const auto& values = std::get<DatasetsChange::Values>(changes[first].v);
    std::string text = wrapped_datasets(build::build_children(values.wants, warnings));
    const std::vector<DatasetsChange> rest(changes.begin() + static_cast<std::ptrdiff_t>(first) + 1,
                                           changes.end());
    // When the remaining changes give no new text, the text built from the first Values stands.
    if (auto later = merge::merge_all(text, false, rest, warnings)) text = std::move(*later);
    if (!merge::readable(text, false, warnings)) return std::nullopt;
    return text;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace

// Gives the reference as stored, either of the array's datasets entry or of the whole /XFA stream.
// An entry that is not a reference gives none, as does a form without XFA.
std::optional<ObjRef> datasets_stream_ref(const Document& doc) {
    const auto form = form_of(doc);
    if (!form) return std::nullopt;
    const Object* xfa = form->acroform.get("XFA");
    if (!xfa) return std::nullopt;
    const auto resolved = doc.resolve(*xfa);
    if (!resolved) return std::nullopt;
    if (const Array* array = resolved->as_array()) {
        const auto i = datasets_index(*array);
        return i ? (*array)[*i + 1].as_ref() : std::nullopt;
    }
    if (resolved->as_stream()) return xfa->as_ref();
    return std::nullopt;
}

// Every failure adds one warning and returns none, and the caller must then leave the packet
// alone. The encoding comes back with the text so that the rewritten packet can be stored in the
// same one.
std::optional<std::pair<std::string, packets::PacketEncoding>> packet_text(
    const Document& doc, const Object& stored, std::vector<std::string>& warnings) {
    const auto resolved = doc.resolve(stored);
    const auto* stream = resolved ? resolved->as_stream() : nullptr;
    if (!stream) {
        warnings.emplace_back(
            "The XFA data packet is not a stream; the field values were not written to it");
        return std::nullopt;
    }
    auto decoded = doc.decoding_view(*stream).decoded_within(kPacketLimit);
    if (!decoded) {
        warnings.push_back(fmt::format(
            "The XFA data could not be decoded ({}); the field values were not written to it",
            decoded.error().message()));
        return std::nullopt;
    }
    auto text = packets::decode(*decoded);
    if (!text) {
        warnings.emplace_back(
            "The XFA data is neither UTF-8 nor UTF-16; the field values were not written to it, so "
            "it stays as it was");
        return std::nullopt;
    }
    return text;
}

// Overwrites the stored object only if it is the one to keep or has already been edited; otherwise
// the old stream stays and a new object with generation 0 is added. The caller must store the
// returned reference, as it may differ from the old one.
ObjRef put_stream(Document& doc, const Object& stored, std::optional<ObjRef> keep,
                  std::span<const std::uint8_t> bytes) {
    Object stream(dovel_cos::object::Stream::flate(Dict{}, bytes));
    if (const auto ref = stored.as_ref(); ref && (keep == *ref || doc.is_edited(ref->num))) {
        doc.set(ref->num, ref->generation, std::move(stream));
        return *ref;
    }
    return ObjRef{doc.add(std::move(stream)), 0};
}

// The returns up to the first stored stream leave the document unchanged, with `written` false and
// any warnings in the result. A missing form or XFA entry is thus no error; only a failed catalog
// update is.
std::expected<DatasetsWrite, XfaError> rewrite(Document& doc,
                                               const std::vector<DatasetsChange>& changes,
                                               std::optional<ObjRef> keep) {
    DatasetsWrite out;
    if (changes.empty()) return out;
    auto form = form_of(doc);
    if (!form) return out;
    const Object* xfa_entry = form->acroform.get("XFA");
    if (!xfa_entry) return out;
    // Copied because the XFA entry is replaced further down, after which a pointer into the
    // dictionary could no longer be relied on.
    const Object xfa_stored = *xfa_entry;
    const auto xfa = doc.resolve(xfa_stored);
    if (!xfa) return out;

    ObjRef stored_at;
    if (const Array* original = xfa->as_array()) {
        // The resolved array is shared and constant, so the edit is made on a copy that replaces
        // the /XFA entry at the end.
        Array array = *original;
        if (const auto i = datasets_index(array)) {
            const Object entry = array[*i + 1];
            auto packet = packet_text(doc, entry, out.warnings);
            if (!packet) return out;
            auto text = merged(std::move(packet->first), false, changes, out.warnings);
            if (!text) return out;
            stored_at = put_stream(doc, entry, keep, packets::encode(*text, packet->second));
            array[*i + 1] = Object(stored_at);
        } else {
            auto text = fresh_packet(changes, out.warnings);
            if (!text) return out;
            stored_at = ObjRef{
                doc.add(Object(dovel_cos::object::Stream::flate(Dict{}, bytes_of(*text)))), 0};
            // A new packet goes in front of "postamble", or at the end when there is none, so that
            // the closing part of the XFA text stays last.
            std::size_t at = array.size();
            for (std::size_t k = 0; k < array.size(); ++k)
                if (is_string(array[k], "postamble")) {
                    at = k;
                    break;
                }
            // The stream goes in first and the name second, both at the same index, which leaves
            // the name in front. With `at` 4 the name ends at 4, the stream at 5 and "postamble"
            // at 6.
            array.insert(array.begin() + static_cast<std::ptrdiff_t>(at), Object(stored_at));
            array.insert(array.begin() + static_cast<std::ptrdiff_t>(at),
                         Object(PdfString::text("datasets")));
        }
        form->acroform.set("XFA", Object(std::move(array)));
    } else if (xfa->as_stream()) {
        auto packet = packet_text(doc, xfa_stored, out.warnings);
        if (!packet) return out;
        // A single stream holds all packets in one text, hence true for `whole`; the array branch
        // passes false because its entry is the datasets packet alone.
        auto text = merged(std::move(packet->first), true, changes, out.warnings);
        if (!text) return out;
        stored_at = put_stream(doc, xfa_stored, keep, packets::encode(*text, packet->second));
        form->acroform.set("XFA", Object(stored_at));
    } else {
        return out;
    }

    // A form dictionary with its own object is replaced under the same number, so references to it
    // stay valid. One written directly in the catalog has no number, and the catalog is updated
    // instead.
    if (const auto ref = form->acroform_stored.as_ref()) {
        doc.set(ref->num, ref->generation, Object(std::move(form->acroform)));
    } else {
        Dict copy = std::move(form->acroform);
        auto stored = doc.update_dict(
            form->root, [&](Dict& catalog) { catalog.set("AcroForm", Object(copy)); });
        if (!stored) return std::unexpected(XfaError::cos(std::move(stored.error())));
    }
    out.stream = stored_at;
    out.written = true;
    return out;
}

std::expected<DatasetsWrite, XfaError> write_datasets_with(
    Document& doc, const model::Template* form, const std::vector<values::FieldDatum>& fields,
    std::optional<ObjRef> keep) {
    std::optional<model::Template> read;
    if (!form) {
        // If no template can be read, `form` stays null and the data paths follow from the SOM
        // texts alone. `read` owns the template that `form` points into.
        if (auto t = script::template_of(doc)) {
            read = std::move(*t);
            form = &*read;
        }
    }
    std::vector<DatasetsChange> changes;
    changes.push_back(DatasetsChange{DatasetsChange::Values{values::wanted(doc, fields, form)}});
    return rewrite(doc, changes, keep);
}

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // Comparing with the room left below the maximum avoids the wrap-around that testing the sum
    // would meet.
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Steps ("form1", 0) and ("name", 2) become "form1[0].name[2]"; an empty path gives an empty
// string.
std::string som_of_path(const DataPath& path) {
    std::string out;
    for (const DataStep& s : path) {
        if (!out.empty()) out += '.';
        out += fmt::format("{}[{}]", s.name, s.index);
    }
    return out;
}

// The wants of the current batch, the last one for each (path, instance)
// kept in the order they came.
void close_batch(std::vector<values::Want>& batch, std::vector<DatasetsChange>& changes) {
    if (batch.empty()) return;
    // The instance flag is part of the key, so a value and an empty instance at the same path are
    // both kept. Setting A=1, B=2, A=3 leaves B=2, A=3: a repeated path takes the place of its
    // last want.
    std::map<std::pair<DataPath, bool>, std::size_t> last;
    for (std::size_t i = 0; i < batch.size(); ++i) last[{batch[i].path, batch[i].instance}] = i;
    std::vector<values::Want> kept;
    kept.reserve(last.size());
    // The key is read before its want is moved out, and later rounds look only at later elements,
    // so no moved-from path is compared.
    for (std::size_t i = 0; i < batch.size(); ++i)
        if (last[{batch[i].path, batch[i].instance}] == i) kept.push_back(std::move(batch[i]));
    changes.push_back(DatasetsChange{DatasetsChange::Values{std::move(kept)}});
    batch.clear();
}

}  // namespace

std::pair<std::vector<DatasetsChange>, std::vector<std::string>> data_op_changes(
    const std::vector<DataOp>& ops) {
    std::vector<DatasetsChange> changes;
    std::vector<values::Want> batch;
    // Counts the instances written for each parent path and name since the last removal. A request
    // for 3 and then one for 5 writes indexes 0 to 2 and then only 3 and 4.
    std::map<std::pair<DataPath, std::string>, std::uint64_t> instances;
    // These totals run over the whole call and are not reset by a removal, so alternating adds and
    // removals still meet the limits.
    std::uint64_t total = 0, name_bytes = 0;
    bool count_limit = false, bytes_limit = false;
    for (const DataOp& op : ops) {
        if (const auto* set = std::get_if<DataOp::Set>(&op.v)) {
            if (set->path.empty()) continue;
            batch.push_back(values::Want{som_of_path(set->path), set->path, set->value, false});
        } else if (const auto* inst = std::get_if<DataOp::Instances>(&op.v)) {
            const std::uint64_t target = std::min(inst->count, kMaxInstancesPerOperation);
            std::uint64_t& existing = instances[{inst->path, inst->name}];
            if (existing >= target) continue;
            if (total >= kMaxInstancesPerCall) {
                count_limit = true;
                continue;
            }
            std::uint64_t steps = 0;
            // The cost is an estimate that grows with the names and the depth of the path. For
            // "row" below the single step "form1", steps is 37, inner is 35 + 37 = 72 and the cost
            // is 3 * 72 + 3 + 96 = 315.
            for (const DataStep& s : inst->path) steps = saturating_add(steps, 32 + s.name.size());
            const std::uint64_t inner = saturating_add(32 + inst->name.size(), steps);
            // The division test comes before the multiplication, so a huge inner size saturates
            // instead of wrapping to a small cost that would pass the limit.
            const std::uint64_t cost = saturating_add(
                saturating_add(inner > UINT64_MAX / 3 ? UINT64_MAX : 3 * inner, inst->name.size()),
                96);
            while (true) {
                // Tested before the want is built, so the accepted costs never add up to more than
                // the limit.
                if (saturating_add(name_bytes, cost) > kMaxInstanceNameBytes) {
                    bytes_limit = true;
                    break;
                }
                DataPath p = inst->path;
                // `existing` is both the count so far and the next free index, so it must be used
                // here before it is incremented.
                p.push_back({inst->name, existing});
                batch.push_back(values::Want{fmt::format("{}[{}]", inst->name, existing),
                                             std::move(p), "", true});
                ++existing;
                ++total;
                name_bytes = saturating_add(name_bytes, cost);
                if (existing >= target) break;
                if (total >= kMaxInstancesPerCall) {
                    count_limit = true;
                    break;
                }
            }
        } else if (const auto* rm = std::get_if<DataOp::Remove>(&op.v)) {
            if (rm->path.empty()) continue;
            // Earlier wants must become a change of their own before the removal, or the merge
            // would apply them after it and bring back removed data.
            close_batch(batch, changes);
            // The removal may take rows with it, so a later request has to write its instances
            // again from index 0.
            instances.clear();
            changes.push_back(DatasetsChange{DatasetsChange::Remove{rm->path}});
        }
    }
    close_batch(batch, changes);
    std::vector<std::string> limits;
    // One flag per limit gives a single message, however many operations were cut short.
    if (count_limit)
        limits.push_back(fmt::format(
            "XFA data instances not written past {}: the rows were added and removed too often",
            kMaxInstancesPerCall));
    if (bytes_limit)
        limits.push_back(
            fmt::format("XFA data instances not written past {} bytes of names: the rows were "
                        "added and removed too often",
                        kMaxInstanceNameBytes));
    return {std::move(changes), std::move(limits)};
}

std::expected<DatasetsWrite, XfaError> write_data_ops(Document& doc, const std::vector<DataOp>& ops,
                                                      std::optional<ObjRef> keep) {
    auto [changes, limits] = data_op_changes(ops);
    auto out = rewrite(doc, changes, keep);
    if (!out) return out;
    // The limit messages are added even when nothing was written, but an error from rewrite is
    // returned without them.
    out->warnings.insert(out->warnings.end(), limits.begin(), limits.end());
    return out;
}

}  // namespace dovel_xfa::data::write
