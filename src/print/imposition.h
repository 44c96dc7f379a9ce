// Imposition: the print copy of a document turned into the print-ready PDF,
// whose pages are the planned sheets. Each placed source page is drawn once
// as a Form XObject (its page form: the page content and the appearances of
// the annotations that print, in their optional-content layers) and placed,
// clipped and turned on every sheet that shows it; borders and cut marks are
// stroked on top. `keep_printed` applies the same annotation rule to a whole
// document, for printing through rendered images.
//
// Every function works on a private print copy: objects are added to the
// document given (to a working copy of it for `impose`), nothing is saved.
//
// C++ spellings: the number reader of `appearance_matrix` is `numbers`; the
// pair `optional_object` answers is `Followed`; the imposition-wide content
// allowance is `ContentAllowance`, and `impose_within` takes its size.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "cos/file_id.h"
#include "cos/object.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "print/error.h"
#include "print/settings.h"

namespace dovel_print {

// The file-identifier seed of every print copy the program writes: the eight
// bytes "PRINTTRE" read as one big-endian number.
inline constexpr std::uint64_t kPrintCopySeed = 0x5052494e54545245ULL;

// The options of every print-related save and of editing previews: no
// modification date, object streams with a cross-reference stream, the
// print seed.
dovel_cos::writer::WriteOptions print_save_options();

}  // namespace dovel_print

namespace dovel_print::imposition {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using error::PrintError;
using settings::PrintContent;

// Decoded page content one imposition may spend over all its page forms,
// beside each page's own allowance.
inline constexpr std::uint64_t kImpositionContentBytes = 4'294'967'296ULL;
// References a chain of layer data or of annotation entries may follow.
inline constexpr std::size_t kMaxChain = 64;

// Appearance streams that had no /Subtype → the copy made of each with
// /Subtype /Form, shared by every page form of one imposition.
using AppearanceCache = std::unordered_map<ObjRef, ObjRef>;

// The decoded content bytes an imposition has left to spend.
struct ContentAllowance {
    std::uint64_t remaining = kImpositionContentBytes;
};

// A number of the border and mark strokes: four decimals, trailing zeros and
// point removed, "-0" written as "0".
std::string n(double value);
// A number of a placement matrix or clip rectangle, as the writer writes a Real.
std::string geometry_number(double value);
// An Array of Reals.
Object real_array(std::initializer_list<double> values);

// The annotation flags as they count: an Integer, or a whole finite Real
// (saturated to 64 bits); anything else 0; only the low eight bits.
std::uint8_t annotation_flags(const Dict& annotation);
// Whether the annotation prints under the content option.
bool prints(const Document& doc, const Dict& annotation, PrintContent content);
// Keeps in every page's /Annots only the annotations that print (written as
// a direct array); with FormFieldsOnly also drops each page's /Contents.
// Pages that fail are left as they are.
void keep_printed(Document& doc, PrintContent content);

// A value with its references followed strictly (layer data): the last
// reference followed, if any, and the object reached; a cycle or more than
// kMaxChain references is an error, and so is an object that fails to load.
struct Followed {
    std::optional<ObjRef> reference;
    Object object;
};
std::expected<Followed, PrintError> optional_object(const Document& doc, const Object& value);
// The same walk, lenient (annotation entries): missing objects read as Null,
// a cycle or a chain too long gives nothing.
std::optional<Object> annotation_value(const Document& doc, const Object& value);
// The numbers of an array under `key` (references followed; other elements
// skipped); none when the value is no array.
std::optional<std::vector<double>> numbers(const Document& doc, const Dict& dict,
                                           std::string_view key);

// Builds the page form of page `index` (0-based) of `pages` and adds it to
// the document. `allowance`, when given, is charged the page's decoded
// content and bounds it.
std::expected<ObjRef, PrintError> page_form(Document& doc, const std::vector<dovel_model::Page>& pages,
                                            std::size_t index, PrintContent content,
                                            AppearanceCache& cache,
                                            ContentAllowance* allowance = nullptr);

// The bytes of the print-ready PDF of the document under the settings.
std::expected<std::vector<std::uint8_t>, PrintError> impose(const Document& doc,
                                                            const settings::Settings& settings);
// The same with another content allowance (tests lower it).
std::expected<std::vector<std::uint8_t>, PrintError> impose_within(const Document& doc,
                                                                   const settings::Settings& settings,
                                                                   std::uint64_t content_bytes);

}  // namespace dovel_print::imposition
