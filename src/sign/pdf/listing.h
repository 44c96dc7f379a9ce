// The signature fields of a document: one bounded walk over the interactive
// form, the tolerant readers the signature code shares, and the listing.
//
// Every reader here resolves values through the document's reference chains
// and reads anything missing, malformed or of the wrong kind as absent;
// nothing fails. A form that can't be read completely is reported by the
// walk's `complete` flag.
//
// The listing does not validate signatures yet: every field holding a
// signature dictionary is listed as signed with the verdict "unknown" and
// the length of its signed part, so that nothing rewrites a signed document;
// an incomplete walk adds the entry "UnreadFields", which counts as signed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "sign/pdf.h"
#include "sign/pdf/types.h"

namespace dovel_sign::pdf::listing {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::KeyView;
using dovel_cos::object::ObjRef;

// Signature digests shared by the validations of one document.
struct DigestCache {};

using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Limits of one walk.
inline constexpr std::size_t kMaxElementsExamined = 100000;  // /Fields and every /Kids
inline constexpr std::size_t kMaxNodesQueued = 20000;
inline constexpr std::size_t kMaxNameBytes = 4194304;  // full names of listed fields, together
inline constexpr std::size_t kMaxPartialNameBytes = 8194;
inline constexpr std::size_t kMaxFullNameBytes = 4096;

// A widget annotation of a field: its reference when it is an indirect
// object, and its dictionary, shared by every field that reaches it.
struct Widget {
    std::optional<ObjRef> reference;
    std::shared_ptr<const Dict> dict;
};

// One signature field: a node of the field tree with a partial name whose
// own or inherited /FT is Sig.
struct Field {
    std::string name;  // partial names from the root down, joined by "."
    Dict dict;         // the field's own dictionary, not merged with inherited entries
    // The field itself first when it is its own widget, then its widget
    // kids in /Kids order.
    std::vector<Widget> widgets;
    std::optional<ObjRef> reference;

    // The field's /V resolved: a dictionary's copy, or a stream's dictionary.
    std::optional<Dict> signature(const Document& doc) const;
    // /V resolves to something no signature dictionary can be: a boolean,
    // number, string, name or array, or a reference left at the end of a
    // chain longer than the document follows.
    bool has_foreign_value(const Document& doc) const;
};

struct FieldWalk {
    std::vector<Field> fields;  // depth-first, in /Fields and /Kids order
    bool complete = true;       // false when a signature field may have been missed
};

FieldWalk walk_sig_fields(const Document& doc);

// The value under `key` as text: a string decoded as a text string, a name's
// bytes as UTF-8 (invalid sequences replaced); trimmed of NUL characters and
// then of white space at both ends; none when empty or of another kind.
std::optional<std::string> text(const Document& doc, const Dict& dict, KeyView key);
// The numbers of the array under `key`, other elements left out.
std::optional<std::vector<double>> nums(const Document& doc, const Dict& dict, KeyView key);
// The widget is neither hidden nor without view (/F) and has a /Rect larger
// than half a unit both ways.
bool widget_shown(const Document& doc, const Dict& widget);
// The widget's /MK /R as 0, 90, 180 or 270 (anything else gives 0).
int mk_rotation(const Document& doc, const Dict& widget);
// /SubFilter is directly the name ETSI.RFC3161 and /Type directly Sig or
// DocTimeStamp.
bool is_doc_timestamp(const Dict& dict);

// Samples taken by `fingerprint`, and the bytes of each.
inline constexpr std::size_t kFingerprintSamples = 64;
inline constexpr std::size_t kFingerprintSampleBytes = 1024;
// A cheap identity of a byte sequence: SHA-256 over 64 evenly spread
// samples of 1,024 bytes and the length (8 bytes, big-endian). It reads at
// most 64 KiB however long the input; inputs that differ only outside the
// samples share it.
std::array<std::uint8_t, 32> fingerprint(std::span<const std::uint8_t> bytes);

std::vector<SignatureInfo> list_cached(const Document& doc, const Bytes& bytes,
                                       const types::TrustStore& trust, DigestCache& cache);

std::vector<SignatureInfo> list(const Document& doc, const Bytes& bytes,
                                const types::TrustStore& trust);

}  // namespace dovel_sign::pdf::listing
