// Taking the XFA out of a form for good (packets, markers and the private
// keys of its fields removed, the packet objects freed, what the user loses
// counted, the next save a full rewrite), and the readers other parts of the
// system consult first: the layout marker this system leaves in the
// interactive form dictionary (/DVXfaLayout), the shape of a document's XFA,
// and the optional content groups of an earlier rendering; and the removal of
// usage rights, which laying a form out voids.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "xfa/data.h"
#include "xfa/error.h"
#include "xfa/report.h"

namespace dovel_xfa::pdf::strip {

// Limits of the removal.
inline constexpr std::uint64_t kMaxPacketBytes = 67108864;
inline constexpr std::size_t kMaxPacketDepth = 1024;
inline constexpr std::uint64_t kMaxPacketNodes = 1000000;
inline constexpr std::size_t kMaxPacketNames = 32;
inline constexpr std::size_t kMaxStrippedObjects = 1000000;
inline constexpr std::size_t kMaxGroupsLooked = 10000;
inline constexpr std::size_t kMaxDataDepth = 64;

// What taking the XFA out removed and what is lost with it.
struct Stripped {
    std::optional<std::uint64_t> values_lost;  // none when it could not be counted
    std::vector<std::string> packets;          // names of the packets removed
    std::vector<std::string> kept;             // the earlier layout's warnings
    std::uint64_t buttons = 0;                 // dictionaries with /DVXfaClick
    std::uint64_t images = 0;                  // dictionaries with /DVXfaImage
    std::uint64_t keys_removed = 0;            // private keys taken off fields and widgets
    bool usage_rights_removed = false;

    // The notes for the user, in order.
    std::vector<std::string> notes() const;
};

// Takes the XFA out of the document. A document without catalog, form
// dictionary or /XFA is left unchanged with an empty result. Fails only on a
// marked field or group object that is not a dictionary, or a failed write;
// what was stored by then stays, so callers work on a copy.
std::expected<Stripped, XfaError> strip(dovel_cos::document::Document& doc);

// The report of an earlier layout when the catalog's /AcroForm has a
// /DVXfaLayout that resolves to a dictionary (or a stream's dictionary):
// its /Warnings texts and its /Pages and /Fields counts. None otherwise.
std::optional<Report> existing_layout(const dovel_cos::document::Document& doc);

// The shape of a document's XFA; none without a catalog, a form dictionary
// or /XFA in it.
struct XfaShape {
    bool needs_rendering = false;  // the catalog's /NeedsRendering, else the form's
    bool has_fields = false;       // /Fields lists one, or a page holds a widget
    bool laid_out = false;         // the form carries /DVXfaLayout
    friend bool operator==(const XfaShape&, const XfaShape&) = default;
};
std::optional<XfaShape> xfa_shape(const dovel_cos::document::Document& doc);

// Removes /UR3 and /UR from the catalog's /Perms (the catalog dictionary is
// changed in place, a referenced /Perms with entries left is rewritten);
// whether any was there.
bool drop_usage_rights(dovel_cos::document::Document& doc, dovel_cos::object::Dict& catalog);

// The screen-only and print-only optional content groups of an earlier
// rendering: the first group of each kind in /OCProperties /OCGs.
using EarlierGroups = std::array<std::optional<dovel_cos::object::ObjRef>, 2>;
EarlierGroups earlier_groups(const dovel_cos::document::Document& doc, const dovel_cos::object::Dict& catalog);

namespace unbound_data {

// Counts the leaves below `node` with a value that is not blank and whose
// path the bound set does not hold; `path` is the node's own path and is
// given back as it was.
void walk(const data::DataNode& node, data::DataPath& path, const std::set<data::DataPath>& bound,
          std::uint64_t& count, std::size_t depth);

}  // namespace unbound_data

}  // namespace dovel_xfa::pdf::strip
