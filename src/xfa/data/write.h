// Writing the datasets packet back into the PDF. `rewrite` finds where the
// datasets live (the stream after "datasets" in the /XFA array, or the one
// /XFA stream of a single-stream XFA), decodes the packet, has the merge
// apply the changes to its text, checks the result, encodes it as it was
// found (same encoding, same byte order mark or none), stores it as a Flate
// stream and updates the interactive form dictionary; a form without a
// datasets packet gets a new one. Every refusal but one (the catalog could
// not be stored back) is a warning in the outcome, and leaves the document
// as it was.
//
// `write_datasets_with` writes every AcroForm field value on saving;
// `write_data_ops` writes the data operations that scripts performed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "xfa/data.h"
#include "xfa/data/merge.h"
#include "xfa/data/values.h"
#include "xfa/error.h"
#include "xfa/model.h"
#include "xfa/packets.h"

namespace dovel_xfa::data::write {

// The decoded datasets stream, at most (64 MiB).
inline constexpr std::uint64_t kPacketLimit = 67108864;
// Instances one `Instances` operation makes, and one `write_data_ops` call.
inline constexpr std::uint64_t kMaxInstancesPerOperation = 10000;
inline constexpr std::uint64_t kMaxInstancesPerCall = 200000;
// Estimated name bytes of the instances of one call.
inline constexpr std::uint64_t kMaxInstanceNameBytes = 134217728;

// The outcome of one write. `written` false: the document is as it was and
// the first warning, if any, says why; `written` true comes with `stream`.
struct DatasetsWrite {
    std::vector<std::string> warnings;
    std::optional<dovel_cos::object::ObjRef> stream;
    bool written = false;
};

// The object holding the datasets: the reference after "datasets" in the
// /XFA array, or the /XFA stream's reference; none otherwise.
std::optional<dovel_cos::object::ObjRef> datasets_stream_ref(
    const dovel_cos::document::Document& doc);

// Applies the changes to the datasets packet. `keep` names a stream object
// that may be overwritten in place (the `stream` of the previous outcome).
std::expected<DatasetsWrite, XfaError> rewrite(dovel_cos::document::Document& doc,
                                               const std::vector<merge::DatasetsChange>& changes,
                                               std::optional<dovel_cos::object::ObjRef> keep);

// Every field's value written into the datasets; without a template the
// form's own is read (and left out when it cannot be).
std::expected<DatasetsWrite, XfaError> write_datasets_with(
    dovel_cos::document::Document& doc, const model::Template* form,
    const std::vector<values::FieldDatum>& fields, std::optional<dovel_cos::object::ObjRef> keep);

// The data operations of scripts written into the datasets.
std::expected<DatasetsWrite, XfaError> write_data_ops(
    dovel_cos::document::Document& doc, const std::vector<DataOp>& ops,
    std::optional<dovel_cos::object::ObjRef> keep);

// The changes `write_data_ops` hands to `rewrite`, and the limit warnings
// it adds after those of the write.
std::pair<std::vector<merge::DatasetsChange>, std::vector<std::string>> data_op_changes(
    const std::vector<DataOp>& ops);

// One datasets object (as stored) read and decoded; none with a warning.
std::optional<std::pair<std::string, packets::PacketEncoding>> packet_text(
    const dovel_cos::document::Document& doc, const dovel_cos::object::Object& stored,
    std::vector<std::string>& warnings);

// The bytes stored as a Flate stream: in place of the old object when it is
// a reference named by `keep` or already changed in this document, else
// as a new object.
dovel_cos::object::ObjRef put_stream(dovel_cos::document::Document& doc,
                                     const dovel_cos::object::Object& stored,
                                     std::optional<dovel_cos::object::ObjRef> keep,
                                     std::span<const std::uint8_t> bytes);

}  // namespace dovel_xfa::data::write
